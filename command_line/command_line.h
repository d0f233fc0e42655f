// Reads a command line against a table of options: "--name", "--name VALUE",
// "--name=VALUE", "-n VALUE", "-nVALUE", "--" before positional arguments.
// Every mistake is worded by the functions below, so that all programs
// refuse the same mistake with the same words.
#pragma once

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_outcome.h"
#include "line_texts.h"

namespace telk::command_line {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;

// The words for each mistake.
std::string UnknownOption(std::string_view argument);
std::string NeedsValue(std::string_view name, std::string_view what);
std::string TakesNoValue(std::string_view name);
std::string NotAllowed(std::string_view name, std::string_view value, std::string_view choices);
std::string NotANumber(std::string_view what, std::string_view text);
std::string OutOfRange(std::string_view what, std::string_view text, long long low, long long high);
std::string NotAboveZero(std::string_view what, std::string_view text, std::string_view kind);
std::string UnexpectedArgument(std::string_view argument);
std::string Missing(std::string_view what);
std::string NotTogether(std::string_view first, std::string_view second);
// A value the option's own check refused, and why.
std::string RefusedValue(std::string_view name, std::string_view reason);

enum class Takes {
    kNothing,
    kValue,          // "--name VALUE" or "--name=VALUE"
    kOptionalValue,  // "--name" or "--name=VALUE", never a separate value
};

// Identities the shared options use; a program numbers its own from 0.
inline constexpr int kPositional = -1;
inline constexpr int kHelp = -2;
inline constexpr int kVersion = -3;
inline constexpr int kStored = -100;

// An option the reader stores itself has a place: flag is set, text or
// maybe_text takes the value. Others come back from Next() with their id.
struct Option {
    int id = kStored;
    std::string_view name;  // "--count"
    char short_name = 0;    // 'n' for "-n"; 0: none
    Takes takes = Takes::kNothing;
    std::string_view what = {};  // the value, as in "--count needs a number of frames"
    bool may_be_empty = false;
    bool* flag = nullptr;
    std::string* text = nullptr;
    std::optional<std::string>* maybe_text = nullptr;
};

struct Item {
    int id = kPositional;
    std::string_view name;             // the option's long name; empty for a positional
    std::optional<std::string> value;  // a positional's text, or the option's value
};

struct Common {
    bool help = false;
    bool version = false;
};

// --help and -h, --version, stored into common.
std::vector<Option> CommonOptions(Common& common);

class Reader {
public:
    Reader(std::vector<std::string> arguments, std::initializer_list<Option> options);
    void Add(std::initializer_list<Option> options);
    void Add(const std::vector<Option>& options);

    // The next option without a place or positional argument; nothing at
    // the end or once a mistake is found.
    std::optional<Item> Next();

    // The next argument as it is, for an option that takes several.
    std::optional<std::string> TakeArgument();

    // The first mistake is the one reported.
    void Fail(std::string message);
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    const Option* Find(std::string_view name) const;
    const Option* FindShort(char name) const;

    std::vector<std::string> arguments_;
    std::vector<Option> options_;
    std::size_t next_ = 0;
    bool options_ended_ = false;
    std::string error_;
};

// A whole number in decimal or as 0x hex, between low and high; else error
// is set, naming the argument as what.
std::optional<long long> ReadNumber(std::string_view what, std::string_view text, long long low, long long high,
                                    std::string& error);
// Values and ranges, each between 0 and high: "4", "1,4,7", "16-19",
// "0x10-0x13,255"; after the inverse mark every value but these: "^4",
// "^1,65535". what names the argument in a refusal.
class ValueSet {
public:
    static std::optional<ValueSet> Parse(std::string_view what, std::string_view text, long long high,
                                         std::string& error);
    bool Contains(long long value) const;

private:
    std::vector<std::pair<long long, long long>> ranges_;
    bool inverse_ = false;
};
// A decimal number above 0 and at most high, such as seconds or a factor;
// kind names it in the refusal ("a number of seconds").
std::optional<double> ReadAboveZero(std::string_view what, const std::string& text, double high, std::string_view kind,
                                    std::string& error);

// The exit status when the command line alone ends the program (a mistake,
// --help, --version), or nothing when the program goes on.
std::optional<int> EndedByCommandLine(std::string_view program, const std::string& error, const Common& common,
                                      std::string_view usage, std::string_view version_line);

// A program's settings as its command line gives them.
template <typename Settings>
struct Parsed {
    Common common;
    Settings settings;
    std::string error;  // set when the command line cannot be used
};

// Reads argv with parse; ends the program as EndedByCommandLine does, or
// returns what run makes of the settings. An exception that run lets out
// is reported on standard error, status 1; a refused line in the words
// every program uses.
template <typename Settings>
int RunParsed(std::string_view program, int argc, char** argv,
              Parsed<Settings> (*parse)(const std::vector<std::string>&), std::string_view usage,
              std::string_view version, int (*run)(const Settings&))
{
    const Parsed<Settings> parsed = parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    const std::string version_line = std::string(program) + " " + std::string(version);
    if (const auto status = EndedByCommandLine(program, parsed.error, parsed.common, usage, version_line)) {
        return *status;
    }
    try {
        return run(parsed.settings);
    } catch (const LineRefused& refused) {
        std::fprintf(stderr, "%s: %s\n", std::string(program).c_str(), LineRefusalText(refused.refusal()).c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", std::string(program).c_str(), error.what());
        return 1;
    }
}

}  // namespace telk::command_line
