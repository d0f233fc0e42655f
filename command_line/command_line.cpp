// Walks the arguments against the option table and words the mistakes.
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace telk::command_line {

// Walks a program's arguments against a table of options, reads numbers and number sets from their
// text, and words the errors. Reader::Next stores an option's value through the pointers in its
// table entry, or returns it as an Item when the entry has none; the first mistake is kept and
// ends the walk. ReadNumber, ValueSet::Parse and ReadAboveZero return nothing on bad text and put
// the message in the caller's string. EndedByCommandLine then turns the error text and the common
// flags into an exit code, or into nothing when the program should go on.
std::string UnknownOption(std::string_view argument) { return "unknown option: " + std::string(argument); }

std::string NeedsValue(std::string_view name, std::string_view what)
{
    return std::string(name) + " needs " + std::string(what);
}

std::string TakesNoValue(std::string_view name) { return std::string(name) + " takes no value"; }

std::string NotAllowed(std::string_view name, std::string_view value, std::string_view choices)
{
    return std::string(name) + " \"" + std::string(value) + "\" is not allowed: use " + std::string(choices);
}

std::string NotANumber(std::string_view what, std::string_view text)
{
    return std::string(what) + " \"" + std::string(text) + "\" is not a number (decimal, or hex with 0x)";
}

// Quotes the text as typed, so a hex value appears with its 0x although the limits are printed in
// decimal.
std::string OutOfRange(std::string_view what, std::string_view text, long long low, long long high)
{
    return std::string(what) + " \"" + std::string(text) + "\" is out of range " + std::to_string(low) + ".." +
           std::to_string(high);
}

// kind is a phrase with its article, since it follows "is not" and comes before "above 0".
std::string NotAboveZero(std::string_view what, std::string_view text, std::string_view kind)
{
    return std::string(what) + " \"" + std::string(text) + "\" is not " + std::string(kind) + " above 0";
}

std::string UnexpectedArgument(std::string_view argument) { return "unexpected argument: " + std::string(argument); }

std::string Missing(std::string_view what) { return std::string(what) + " is missing"; }

std::string NotTogether(std::string_view first, std::string_view second)
{
    return std::string(first) + " and " + std::string(second) + " cannot be used together";
}

std::string RefusedValue(std::string_view name, std::string_view reason)
{
    return std::string(name) + ": " + std::string(reason);
}

Reader::Reader(std::vector<std::string> arguments, std::initializer_list<Option> options)
    : arguments_(std::move(arguments)), options_(options)
{
}

// Added options go to the end of the table. Find and FindShort return the first match, so an
// earlier entry wins over a later one with the same name.
void Reader::Add(std::initializer_list<Option> options) { options_.insert(options_.end(), options); }

void Reader::Add(const std::vector<Option>& options)
{
    options_.insert(options_.end(), options.begin(), options.end());
}

const Option* Reader::Find(std::string_view name) const
{
    for (const Option& option : options_) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

const Option* Reader::FindShort(char name) const
{
    for (const Option& option : options_) {
        // A short_name of 0 means the option has no short form, so it is kept from matching.
        if (option.short_name != 0 && option.short_name == name) return &option;
    }
    return nullptr;
}

std::optional<Item> Reader::Next()
{
    if (Failed() || next_ >= arguments_.size()) return std::nullopt;
    const std::string argument = arguments_[next_++];
    // Only the first "--" ends the options; a later one is returned as a positional argument.
    if (!options_ended_ && argument == "--") {
        options_ended_ = true;
        return Next();
    }
    // A lone "-" and an empty argument are positional too.
    if (options_ended_ || argument.size() < 2 || argument[0] != '-') return Item{kPositional, {}, argument};

    const Option* option = nullptr;
    std::optional<std::string> attached;
    if (argument[1] == '-') {
        const auto equals = argument.find('=');
        // Without "=" the position is npos and substr takes the whole argument. "--name=x" looks
        // up "--name" and attaches "x"; "--name=" attaches an empty text, which differs from no
        // value.
        option = Find(std::string_view(argument).substr(0, equals));
        if (option && equals != std::string::npos) attached = argument.substr(equals + 1);
    } else {
        option = FindShort(argument[1]);
        if (option && argument.size() > 2) {
            // Text right after a short letter is accepted only as a required value, as in "-n5".
            // Short flags cannot be joined: "-hv" is reported whole as an unknown option.
            if (option->takes != Takes::kValue)
                option = nullptr;
            else
                attached = argument.substr(2);
        }
    }
    if (!option) {
        Fail(UnknownOption(argument));
        return std::nullopt;
    }
    Item item{option->id, option->name, std::nullopt};
    switch (option->takes) {
    case Takes::kNothing:
        if (attached) {
            Fail(TakesNoValue(option->name));
            return std::nullopt;
        }
        break;
    case Takes::kOptionalValue:
        // An optional value must be attached with "="; the next argument is left alone, as it
        // could be a positional one.
        item.value = attached;
        break;
    case Takes::kValue:
        // The next argument is taken whatever it looks like, so a value may begin with a hyphen.
        if (!attached && next_ < arguments_.size()) attached = arguments_[next_++];
        if (!attached || (attached->empty() && !option->may_be_empty)) {
            Fail(NeedsValue(option->name, option->what));
            return std::nullopt;
        }
        item.value = attached;
        break;
    }
    if (option->flag) *option->flag = true;
    // text cannot tell a missing value from an empty one; maybe_text keeps the difference.
    if (option->text) *option->text = item.value.value_or("");
    if (option->maybe_text) *option->maybe_text = item.value;
    // An option stored through a pointer is done with, so the caller sees only positional
    // arguments and options without pointers. When an option is repeated, the last value stays.
    if (option->flag || option->text || option->maybe_text) return Next();
    return item;
}

// Takes the next argument as it stands, without matching it to the table, so even "--" or an
// option name comes back as text.
std::optional<std::string> Reader::TakeArgument()
{
    if (next_ >= arguments_.size()) return std::nullopt;
    return arguments_[next_++];
}

std::vector<Option> CommonOptions(Common& common)
{
    // The entries hold addresses inside common, which must therefore outlive any Reader that uses
    // them.
    return {{.id = kHelp, .name = "--help", .short_name = 'h', .flag = &common.help},
            {.id = kVersion, .name = "--version", .flag = &common.version}};
}

void Reader::Fail(std::string message)
{
    // Keeps the first message, so a later failure does not replace the one that stopped the walk.
    if (error_.empty()) error_ = std::move(message);
}

namespace {

enum class Digits { kNumber, kNotANumber, kTooLarge };

// Digits in base 10 or 16; kTooLarge, never a wrapped value, when they are
// more than a long long holds.
Digits ParseDigits(std::string_view text, int base, long long& value)
{
    if (text.empty()) return Digits::kNotANumber;
    value = 0;
    bool too_large = false;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // The loop goes on after an overflow to reach this check, so a long text with a bad
        // character is called not a number rather than out of range.
        if (digit < 0) return Digits::kNotANumber;
        // Tested before multiplying, because signed overflow is undefined. In base 10,
        // 922337203685477580 can still take the digit 7, which gives the largest long long, but
        // not 8.
        if (value > (std::numeric_limits<long long>::max() - digit) / base) too_large = true;
        if (!too_large) value = value * base + digit;
    }
    return too_large ? Digits::kTooLarge : Digits::kNumber;
}

}  // namespace

std::optional<long long> ReadNumber(std::string_view what, std::string_view text, long long low, long long high,
                                    std::string& error)
{
    long long value = 0;
    // "0x" alone is read as decimal and fails at the x. A leading zero does not mean octal: "010"
    // is 10.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const Digits digits = ParseDigits(hex ? text.substr(2) : text, hex ? 16 : 10, value);
    if (digits == Digits::kNotANumber) {
        error = NotANumber(what, text);
        return std::nullopt;
    }
    // No sign is accepted, so value is never negative here. A number too large for a long long is
    // reported with the same range message.
    if (digits == Digits::kTooLarge || value < low || value > high) {
        error = OutOfRange(what, text, low, high);
        return std::nullopt;
    }
    return value;
}

std::optional<ValueSet> ValueSet::Parse(std::string_view what, std::string_view text, long long high,
                                        std::string& error)
{
    constexpr std::string_view kSetWhat = "a value, a list or a range";
    ValueSet set;
    if (!text.empty() && text.front() == '^') {
        set.inverse_ = true;
        text.remove_prefix(1);
    }
    // Tested after the "^" is removed, so "^" alone is refused as well.
    if (text.empty()) {
        error = NeedsValue(what, kSetWhat);
        return std::nullopt;
    }
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto dash = item.find('-');
        // Without a dash the whole item is the number. "-5" has an empty start and is refused as
        // not a number.
        const auto low = ReadNumber(what, item.substr(0, dash), 0, high, error);
        if (!low) return std::nullopt;
        long long upper = *low;
        if (dash != std::string_view::npos) {
            const auto read = ReadNumber(what, item.substr(dash + 1), 0, high, error);
            if (!read) return std::nullopt;
            upper = *read;
            if (upper < *low) {
                error = std::string(what) + " range \"" + std::string(item) + "\" ends below its start";
                return std::nullopt;
            }
        }
        // A single value is stored as a range of one: "1,5-7" gives 1..1 and 5..7. Overlapping
        // ranges are kept as they are, since Contains stops at the first hit.
        set.ranges_.emplace_back(*low, upper);
        if (comma == std::string_view::npos) break;
        // After a trailing comma the text is empty, and the next round refuses it as not a number.
        text.remove_prefix(comma + 1);
    }
    return set;
}

bool ValueSet::Contains(long long value) const
{
    bool listed = false;
    for (const auto& [low, high] : ranges_) {
        if (value >= low && value <= high) {
            listed = true;
            break;
        }
    }
    // With "^" the answer is turned round: "^5-7" contains 4 but not 6. Both ends of a range
    // belong to it.
    return listed != inverse_;
}

std::optional<double> ReadAboveZero(std::string_view what, const std::string& text, double high, std::string_view kind,
                                    std::string& error)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text is tested by itself, since strtod stops at its terminator just as it does after a
    // whole number. The form !(value > 0) also refuses NaN, which a test for value <= 0 would let
    // through.
    if (text.empty() || *end != '\0' || !(value > 0) || value > high) {
        error = NotAboveZero(what, text, kind);
        return std::nullopt;
    }
    return value;
}

std::optional<int> EndedByCommandLine(std::string_view program, const std::string& error, const Common& common,
                                      std::string_view usage, std::string_view version_line)
{
    const std::string name(program);
    // The error comes first, so a faulty command line ends with kExitUsage even when --help was
    // given too.
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), error.c_str(), name.c_str());
        return kExitUsage;
    }
    if (common.help) {
        // fwrite takes the length from the view, which need not end in a null character.
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return kExitDone;
    }
    if (common.version) {
        std::printf("%s\n", std::string(version_line).c_str());
        return kExitDone;
    }
    return std::nullopt;
}

}  // namespace telk::command_line
