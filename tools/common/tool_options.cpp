// Reads the tools' numbers, lists and line options.
#include "tool_options.h"

namespace telk::tools {
namespace {

constexpr std::size_t kMaxDigits = 12;

std::optional<long long> ParseDigits(std::string_view text, int base)
{
    if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::optional<long long> ParseNumber(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseDigits(text.substr(2), 16);
    return ParseDigits(text, 10);
}

}  // namespace

std::optional<long long> ReadNumber(std::string_view what, std::string_view text, long long low, long long high,
                                    std::string& error)
{
    const std::string shown = std::string(what) + " \"" + std::string(text) + "\"";
    const auto value = ParseNumber(text);
    if (!value) {
        // Many digits are a number all the same, just far too large.
        const bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        error = digits_only ? shown + " is out of range " + std::to_string(low) + ".." + std::to_string(high)
                            : shown + " is not a number (decimal, or hex with 0x)";
        return std::nullopt;
    }
    if (*value < low || *value > high) {
        error = shown + " is out of range " + std::to_string(low) + ".." + std::to_string(high);
        return std::nullopt;
    }
    return value;
}

std::optional<ValueSet> ValueSet::Parse(std::string_view what, std::string_view text, long long high,
                                        std::string& error)
{
    ValueSet set;
    if (text.empty()) {
        error = std::string(what) + " needs a value, a list or a range";
        return std::nullopt;
    }
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto dash = item.find('-');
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
        set.ranges_.emplace_back(*low, upper);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return set;
}

bool ValueSet::Contains(long long value) const
{
    for (const auto& [low, high] : ranges_) {
        if (value >= low && value <= high) return true;
    }
    return false;
}

bool PacketFilter::Matches(unsigned source, unsigned destination, unsigned command) const
{
    return (!sad || sad->Contains(source)) && (!dad || dad->Contains(destination)) && (!cmd || cmd->Contains(command));
}

bool ArgumentReader::AtOption() const
{
    if (options_ended_ || AtEnd()) return false;
    const std::string& argument = Current();
    return argument.size() > 1 && argument[0] == '-';
}

bool ArgumentReader::Flag(std::initializer_list<std::string_view> names)
{
    if (!AtOption()) return false;
    if (Current() == "--") {
        options_ended_ = true;
        ++next_;
        return false;
    }
    for (const std::string_view name : names) {
        if (Current() == name) {
            ++next_;
            return true;
        }
    }
    return false;
}

bool ArgumentReader::Value(std::initializer_list<std::string_view> names, std::string_view what, std::string& value)
{
    if (!AtOption()) return false;
    const std::string& argument = Current();
    for (const std::string_view name : names) {
        if (argument == name) {
            ++next_;
            if (AtEnd()) {
                error = std::string(name) + " needs " + std::string(what);
            } else {
                value = arguments_[next_++];
            }
            return true;
        }
        const bool long_name = name.starts_with("--");
        if (long_name && argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
            value = argument.substr(name.size() + 1);
            ++next_;
            return true;
        }
        if (!long_name && argument.size() > name.size() && argument.starts_with(name)) {
            value = argument.substr(name.size());
            ++next_;
            return true;
        }
    }
    return false;
}

bool ArgumentReader::OptionalValue(std::string_view name, bool& present, std::optional<std::string>& value)
{
    if (!AtOption()) return false;
    const std::string& argument = Current();
    if (argument == name) {
        present = true;
        value.reset();
        ++next_;
        return true;
    }
    if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
        present = true;
        value = argument.substr(name.size() + 1);
        ++next_;
        return true;
    }
    return false;
}

std::optional<std::string> ArgumentReader::TakeAny()
{
    if (AtEnd()) return std::nullopt;
    return arguments_[next_++];
}

bool ReadLineOption(ArgumentReader& reader, LineOptions& options)
{
    if (reader.Flag({"--demo"})) {
        options.demo = true;
        return true;
    }
    if (reader.Flag({"--demo=avr"})) {
        options.demo = true;
        options.demo_avr = true;
        return true;
    }
    if (reader.Flag({"--reconnect"})) {
        options.reconnect = true;
        return true;
    }
    if (reader.Flag({"--list-ports"})) {
        options.list_ports = true;
        return true;
    }
    if (reader.Value({"--device"}, "a device path", options.device)) {
        if (reader.error.empty() && options.device.empty()) reader.error = "--device needs a device path";
        return true;
    }
    return false;
}

bool ReadFilterOption(ArgumentReader& reader, PacketFilter& filter)
{
    struct Field {
        std::string_view name;
        std::string_view what;
        long long high;
        std::optional<ValueSet>& set;
    };
    const Field fields[] = {{"--sad", "--sad", 65535, filter.sad},
                            {"--dad", "--dad", 65535, filter.dad},
                            {"--cmd", "--cmd", 255, filter.cmd}};
    for (const Field& field : fields) {
        std::string text;
        if (!reader.Value({field.name}, "a value, a list or a range", text)) continue;
        if (reader.error.empty()) field.set = ValueSet::Parse(field.what, text, field.high, reader.error);
        return true;
    }
    return false;
}

std::string CheckLineOptions(const LineOptions& options)
{
    if (options.demo && !options.device.empty()) return "--demo and --device cannot be used together";
    return {};
}

std::string LineOptionsHelp()
{
    return "  --device PATH    the serial line (default /dev/ttyS1, port 2); prefer the stable\n"
           "                   names under /dev/serial/by-id/; or a line shared on the\n"
           "                   network, rfc2217://HOST:PORT or socket://HOST:PORT\n"
           "  --demo           start the simulated node telk-node on a pseudo-terminal and use it\n"
           "  --demo=avr       the same with the node firmware under telk-avr\n"
           "  --reconnect      when the line goes away or cannot be opened, try again every second\n"
           "  --list-ports     show the serial devices found and exit\n";
}

std::string FilterOptionsHelp()
{
    return "  --sad LIST       only frames from these source addresses\n"
           "  --dad LIST       only frames to these destination addresses\n"
           "  --cmd LIST       only frames with these CMD values\n"
           "                   (LIST: values and ranges, decimal or 0x hex: 4  1,4  16-19,255)\n";
}

}  // namespace telk::tools
