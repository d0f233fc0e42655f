// The console's command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console_options.h"

namespace telk {
namespace {

struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string device;
    bool demo;
    bool help;
    bool version;
    bool reconnect;
    bool list_ports;
    bool error;
};

void PrintTo(const OptionsCase& row, std::ostream* out) { *out << row.name; }

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, Parses)
{
    const OptionsCase& row = GetParam();
    const ConsoleOptions options = ParseConsoleOptions(row.arguments);
    EXPECT_EQ(options.device, row.device);
    EXPECT_EQ(options.demo, row.demo);
    EXPECT_EQ(options.help, row.help);
    EXPECT_EQ(options.version, row.version);
    EXPECT_EQ(options.reconnect, row.reconnect);
    EXPECT_EQ(options.list_ports, row.list_ports);
    EXPECT_EQ(!options.error.empty(), row.error) << options.error;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionsTest,
    ::testing::Values(
        OptionsCase{"None", {}, "", false, false, false, false, false, false},
        OptionsCase{"Device", {"--device", "/dev/ttyUSB0"}, "/dev/ttyUSB0", false, false, false, false, false, false},
        OptionsCase{"DeviceEquals", {"--device=/dev/pts/3"}, "/dev/pts/3", false, false, false, false, false, false},
        OptionsCase{"DeviceWithoutPath", {"--device"}, "", false, false, false, false, false, true},
        OptionsCase{"Demo", {"--demo"}, "", true, false, false, false, false, false},
        OptionsCase{
            "DemoAndDevice", {"--demo", "--device", "/dev/x"}, "/dev/x", true, false, false, false, false, true},
        OptionsCase{"Help", {"--help"}, "", false, true, false, false, false, false},
        OptionsCase{"ShortHelp", {"-h"}, "", false, true, false, false, false, false},
        OptionsCase{"Version", {"--version"}, "", false, false, true, false, false, false},
        OptionsCase{
            "Reconnect", {"--device", "/dev/x", "--reconnect"}, "/dev/x", false, false, false, true, false, false},
        // Reconnecting is off unless asked for; the old way to turn it off is gone.
        OptionsCase{"NoReconnect", {"--no-reconnect"}, "", false, false, false, false, false, true},
        OptionsCase{"ListPorts", {"--list-ports"}, "", false, false, false, false, true, false},
        OptionsCase{"Unknown", {"--port", "3"}, "", false, false, false, false, false, true},
        // QApplication takes its own options after the console has read its.
        OptionsCase{"QtOptionsLeftToQt", {"-platform", "offscreen", "-reverse", "--demo", "-style", "Fusion"}, "", true,
                    false, false, false, false, false},
        OptionsCase{"QtOptionAfterTheEnd", {"--", "-reverse"}, "", false, false, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LogCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string log;
    bool error;
};

class LogOptionTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogOptionTest, NamesTheLogFile)
{
    const ConsoleOptions options = ParseConsoleOptions(GetParam().arguments);
    EXPECT_EQ(options.log, GetParam().log);
    EXPECT_EQ(!options.error.empty(), GetParam().error) << options.error;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LogOptionTest,
                         ::testing::Values(LogCase{"None", {"--demo"}, "", false},
                                           LogCase{"Separate", {"--log", "bus.log"}, "bus.log", false},
                                           LogCase{"Equals", {"--log=/tmp/x y.log"}, "/tmp/x y.log", false},
                                           LogCase{"WithDemo", {"--demo", "--log", "a"}, "a", false},
                                           LogCase{"WithDevice", {"--log", "a", "--device", "/dev/x"}, "a", false},
                                           LogCase{"Missing", {"--log"}, "", true},
                                           LogCase{"Empty", {"--log", ""}, "", true},
                                           LogCase{"EmptyEquals", {"--log="}, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoNodeTest, AvrDemoRunsTheFirmware)
{
    const ConsoleOptions avr = ParseConsoleOptions({"--demo=avr"});
    EXPECT_TRUE(avr.demo && avr.demo_avr) << avr.error;
    EXPECT_FALSE(ParseConsoleOptions({"--demo"}).demo_avr);
    EXPECT_FALSE(ParseConsoleOptions({"--demo=avr", "--device", "/dev/x"}).error.empty());
    EXPECT_FALSE(ParseConsoleOptions({"--demo=pic"}).error.empty());
}

}  // namespace
}  // namespace telk
