// Each program, run as a user runs it, refuses a mistake the programs share
// with the same one line, the hint to --help, nothing on standard output and
// status 2.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using telk::testing::RunTool;
using telk::testing::ToolResult;

// Runs built programs with deliberately wrong arguments and compares exit status, standard error
// and standard output with fixed expectations. Each row of the table pairs one set of arguments
// and one message with the list of programs that must answer alike, and the single test body loops
// over that list. Two shared lists serve the rows whose mistake is common to many programs, and
// the other rows name theirs directly. telk-avr takes part when TELK_HAS_AVR is non-zero.
const std::vector<std::string> kAllPrograms = {
    "telk-console", "telk-dump", "telk-send", "telk-replay", "telk-stat", "telk-extcap", "telk-node", "telk-bus",
#if TELK_HAS_AVR
    "telk-avr",
#endif
};
// The rows about --demo and --reconnect use this shorter list, as their messages concern options
// these five programs have in common.
const std::vector<std::string> kLinePrograms = {"telk-console", "telk-dump", "telk-send", "telk-replay", "telk-stat"};

struct MistakeCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string message;
    std::vector<std::string> programs;
};

void PrintTo(const MistakeCase& row, std::ostream* out) { *out << row.name; }

class SharedMistakeTest : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(SharedMistakeTest, RefusedInOneLineWithStatusTwo)
{
    // One row is one test, however long its list. The checks are EXPECT, so a program that answers
    // wrongly does not keep the rest from being run, and the streamed name tells which one it was.
    for (const std::string& program : GetParam().programs) {
        const std::string path = std::string(TELK_BIN) + "/" + program;
        // The console names itself as it was started, the others by name.
        const std::string shown = program == "telk-console" ? path : program;
        const ToolResult result = RunTool(path, GetParam().arguments);
        EXPECT_EQ(result.status, 2) << program;
        // The whole text is compared, so an extra warning fails too. For telk-dump and -Z it
        // expects "telk-dump: unknown option: -Z", a line break, then "Try 'telk-dump --help'."
        // and a final line break.
        EXPECT_EQ(result.err, shown + ": " + GetParam().message + "\nTry '" + shown + " --help'.\n") << program;
        EXPECT_EQ(result.out, "") << program;
    }
}

// Several numbers sit just outside their range: 65535 is one above the highest address, 65534, and
// a scan-period of 0 is one below 1. 0x10000000000000000 is 2^64, one more than 64 bits can hold,
// so a parser that let it wrap to 0 would take it for a valid address.
INSTANTIATE_TEST_SUITE_P(
    Programs, SharedMistakeTest,
    ::testing::Values(
        MistakeCase{"UnknownOption", {"--frobnicate"}, "unknown option: --frobnicate", kAllPrograms},
        MistakeCase{"UnknownShortOption", {"-Z"}, "unknown option: -Z", kAllPrograms},
        MistakeCase{"VersionWithValue", {"--version=2"}, "--version takes no value", kAllPrograms},
        MistakeCase{
            "HelpDoesNotHideAMistake", {"--help", "--frobnicate"}, "unknown option: --frobnicate", kAllPrograms},
        MistakeCase{"DeviceWithoutPath",
                    {"--device"},
                    "--device needs a device path",
                    {"telk-console", "telk-dump", "telk-send", "telk-replay", "telk-extcap", "telk-node"}},
        MistakeCase{"DeviceEmpty",
                    {"--device="},
                    "--device needs a device path",
                    {"telk-console", "telk-dump", "telk-send", "telk-replay", "telk-node"}},
        MistakeCase{"DemoWithDevice",
                    {"--demo", "--device", "/dev/null"},
                    "--demo and --device cannot be used together",
                    kLinePrograms},
        MistakeCase{
            "OtherDemo", {"--demo=pic"}, "--demo \"pic\" is not allowed: use --demo or --demo=avr", kLinePrograms},
        MistakeCase{"ReconnectWithValue", {"--reconnect=yes"}, "--reconnect takes no value", kLinePrograms},
        MistakeCase{
            "BroadcastAddress", {"--address", "65535"}, "--address \"65535\" is out of range 0..65534", {"telk-node"}},
        MistakeCase{"BroadcastNodeOnTheBus",
                    {"--node", "65535"},
                    "--node \"65535\" is out of range 0..65534",
                    {"telk-bus"}},
        MistakeCase{"UnknownNodeSetting",
                    {"--node", "4,speed=3"},
                    "--node \"speed\" is not allowed: use scan-period, corrupt-every, drop-every, noise, scan",
                    {"telk-bus"}},
        MistakeCase{"NodeSettingOutOfRange",
                    {"--node", "4,scan-period=0"},
                    "--node scan-period \"0\" is out of range 1..3600000",
                    {"telk-bus"}},
        MistakeCase{"BusWithNothingOnIt", {"--fast"}, "an --endpoint, --node or --avr is missing", {"telk-bus"}},
        MistakeCase{"HexTooLarge",
                    {"--address", "0x10000000000000000"},
                    "--address \"0x10000000000000000\" is out of range 0..65534",
                    {"telk-node"}},
        MistakeCase{"HexTooLargeForTheTools",
                    {"--from", "0x10000000000000000"},
                    "--from \"0x10000000000000000\" is out of range 0..65534",
                    {"telk-send"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
