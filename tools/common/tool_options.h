// The command line of the line tools: numbers in decimal or 0x hex, the
// filters on source, destination and command with their lists and ranges,
// and the options that choose and open the line, which mean the same in
// every tool and in the console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telk::tools {

// Exit statuses shared by the tools.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeUp = 3;
inline constexpr int kExitLine = 4;

// A whole number in decimal or as 0x hex, between low and high. Sets error,
// naming the argument as what, when the text is not one or out of range.
std::optional<long long> ReadNumber(std::string_view what, std::string_view text, long long low, long long high,
                                    std::string& error);

// Values and ranges: "4", "1,4,7", "16-19", "0x10-0x13,255".
class ValueSet {
public:
    static std::optional<ValueSet> Parse(std::string_view what, std::string_view text, long long high,
                                         std::string& error);
    bool Contains(long long value) const;

private:
    std::vector<std::pair<long long, long long>> ranges_;
};

// Frames pass when every filter given holds; without filters every frame passes.
struct PacketFilter {
    std::optional<ValueSet> sad;
    std::optional<ValueSet> dad;
    std::optional<ValueSet> cmd;
    bool Active() const { return sad || dad || cmd; }
    bool Matches(unsigned source, unsigned destination, unsigned command) const;
};

struct LineOptions {
    std::string device;  // empty: port 2's own device, /dev/ttyS1
    bool demo = false;
    bool demo_avr = false;
    bool reconnect = false;
    bool list_ports = false;
    // Set by programs that only listen: "9600,N,8,1" style; empty: the station's.
    std::string settings;
    // Passed to the demo's node.
    std::vector<std::string> demo_arguments;
};

// Walks the arguments: "--name VALUE", "--name=VALUE", "-n VALUE", "-nVALUE";
// after "--" everything is positional.
class ArgumentReader {
public:
    explicit ArgumentReader(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

    bool AtEnd() const { return next_ >= arguments_.size(); }
    const std::string& Current() const { return arguments_[next_]; }
    // Starts with '-' and is not "-" alone or a negative-looking number
    // after "--".
    bool AtOption() const;
    // Takes the current argument when it is one of names.
    bool Flag(std::initializer_list<std::string_view> names);
    // Takes the current argument and its value when it is one of names;
    // error is set when the value is missing.
    bool Value(std::initializer_list<std::string_view> names, std::string_view what, std::string& value);
    // --name or --name=VALUE, never a separate value.
    bool OptionalValue(std::string_view name, bool& present, std::optional<std::string>& value);
    std::string TakePositional() { return arguments_[next_++]; }
    // The next argument whatever it looks like, for options that take several.
    std::optional<std::string> TakeAny();

    std::string error;

private:
    std::vector<std::string> arguments_;
    std::size_t next_ = 0;
    bool options_ended_ = false;
};

// --device, --demo, --demo=avr, --reconnect, --list-ports.
bool ReadLineOption(ArgumentReader& reader, LineOptions& options);
// --sad LIST, --dad LIST, --cmd LIST.
bool ReadFilterOption(ArgumentReader& reader, PacketFilter& filter);
// Empty when the line options go together, else why not.
std::string CheckLineOptions(const LineOptions& options);

// The --help lines of those options.
std::string LineOptionsHelp();
std::string FilterOptionsHelp();

// The exit status when the command line alone ends the program (a refused
// argument, --help, --version), or nothing when the program goes on. Options
// is any tool's options with `help` and `version`.
template <typename Options>
std::optional<int> EndedByCommandLine(const char* program, const Options& options, const std::string& error,
                                      const std::string& usage)
{
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usage.c_str(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::printf("%s %s\n", program, TELK_TOOLS_VERSION);
        return kExitDone;
    }
    return std::nullopt;
}

}  // namespace telk::tools
