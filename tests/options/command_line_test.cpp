// The command-line reader every program uses: what a command line reads as,
// the exact words of each refusal, and the numbers.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "line_choice.h"

namespace telk::command_line {
namespace {

// Checks the shared command-line reader by turning each result into one line of text and comparing
// it with a table. Read sets up a small program's options, drains the reader, lets the line
// choices take their own items and returns either the words or the refusal, so one string
// comparison covers values, order and wording. The number tests call ReadNumber and ReadAboveZero
// directly and look at the returned value as well as the error text, since a refusal must leave no
// value and a success no error.
enum Id { kJson, kCount, kWait };

// The items handed back, one word each ("--count=5", "[file]"), then what
// was stored ("log=a.log", "help", "device=/dev/x"); or "error: " and the
// refusal.
std::string Read(const std::vector<std::string>& arguments)
{
    Common common;
    LineChoice line;
    std::string log;
    // An option with an id comes back from Next as an item, while --log has none and goes straight
    // into log through its pointer; log therefore has to outlive the reader. --count must have a
    // value, --wait may have one and --json takes none.
    Reader reader(
        arguments,
        {{.id = kJson, .name = "--json"},
         {.id = kCount, .name = "--count", .short_name = 'n', .takes = Takes::kValue, .what = "a number of frames"},
         {.id = kWait, .name = "--wait", .takes = Takes::kOptionalValue},
         {.name = "--log", .short_name = 'l', .takes = Takes::kValue, .what = "a file name", .text = &log}});
    reader.Add(CommonOptions(common));
    reader.Add(LineChoiceOptions(line));
    std::vector<std::string> words;
    while (const auto item = reader.Next()) {
        // True means that the item was a line choice and is already stored in line, so only the
        // other items become words.
        if (ApplyLineChoice(*item, line, reader)) continue;
        if (item->id == kPositional) {
            words.push_back("[" + *item->value + "]");
        } else {
            // The long name is used whichever way the option was written: both -n7 and -n 7 read
            // as --count=7.
            words.push_back(std::string(item->name) + (item->value ? "=" + *item->value : ""));
        }
    }
    // Combinations are checked only after the last item, as --demo and --device may come in either
    // order.
    reader.Fail(CheckLineChoice(line));
    if (reader.Failed()) return "error: " + reader.Error();
    // Stored settings follow in this fixed order, whatever their place on the command line: --demo
    // x reads as [x] demo.
    if (!log.empty()) words.push_back("log=" + log);
    if (common.help) words.push_back("help");
    if (common.version) words.push_back("version");
    if (!line.device.empty()) words.push_back("device=" + line.device);
    if (line.demo) words.push_back(line.demo_avr ? "demo=avr" : "demo");
    if (line.reconnect) words.push_back("reconnect");
    if (line.list_ports) words.push_back("list-ports");
    std::string read;
    for (const std::string& word : words) read += (read.empty() ? "" : " ") + word;
    return read;
}

struct ReadCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string read;
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTest, ReadsOrRefusesInTheSharedWords) { EXPECT_EQ(Read(GetParam().arguments), GetParam().read); }

// The rows pin down where a value is looked for. A required value is the next word even if it
// looks like an option, so --log --json stores "--json"; an optional one counts only when
// attached, so --wait 3 leaves 3 as a positional. A lone dash is a positional too, and so are the
// words after --.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ReaderTest,
    ::testing::Values(
        ReadCase{"Nothing", {}, ""}, ReadCase{"SeparateValue", {"--count", "5"}, "--count=5"},
        ReadCase{"AttachedValue", {"--count=0x10"}, "--count=0x10"},
        ReadCase{"ShortSeparate", {"-n", "7"}, "--count=7"}, ReadCase{"ShortAttached", {"-n7"}, "--count=7"},
        ReadCase{"ValueThatLooksLikeAnOption", {"--log", "--json"}, "log=--json"},
        ReadCase{"ShortStored", {"-lx.log", "--json"}, "--json log=x.log"},
        ReadCase{"OptionalValueAbsent", {"--wait", "3"}, "--wait [3]"},
        ReadCase{"OptionalValueGiven", {"--wait=3"}, "--wait=3"},
        ReadCase{"Positionals", {"a", "-", "--json", "b"}, "[a] [-] --json [b]"},
        ReadCase{"EndOfOptions", {"--", "--json", "-n"}, "[--json] [-n]"},
        ReadCase{"HelpAndVersion", {"-h", "--version"}, "help version"},
        ReadCase{"LineChoices",
                 {"--device", "/dev/ttyUSB0", "--reconnect", "--list-ports"},
                 "device=/dev/ttyUSB0 reconnect list-ports"},
        ReadCase{"Demo", {"--demo", "x"}, "[x] demo"}, ReadCase{"DemoAvr", {"--demo=avr"}, "demo=avr"},
        ReadCase{"UnknownLong", {"--frobnicate"}, "error: unknown option: --frobnicate"},
        ReadCase{"UnknownWithValue", {"--frobnicate=1"}, "error: unknown option: --frobnicate=1"},
        ReadCase{"UnknownShort", {"-x"}, "error: unknown option: -x"},
        ReadCase{"PrefixIsNoAbbreviation", {"--reconn"}, "error: unknown option: --reconn"},
        ReadCase{"ShortFlagWithText", {"-hx"}, "error: unknown option: -hx"},
        ReadCase{"MissingValue", {"--count"}, "error: --count needs a number of frames"},
        ReadCase{"EmptyValue", {"--log", ""}, "error: --log needs a file name"},
        ReadCase{"EmptyAttachedValue", {"--log="}, "error: --log needs a file name"},
        ReadCase{"DeviceWithoutPath", {"--device"}, "error: --device needs a device path"},
        ReadCase{"FlagWithValue", {"--json=yes"}, "error: --json takes no value"},
        ReadCase{"DemoOtherValue", {"--demo=pic"}, "error: --demo \"pic\" is not allowed: use --demo or --demo=avr"},
        ReadCase{
            "DemoWithDevice", {"--demo", "--device", "/dev/x"}, "error: --demo and --device cannot be used together"},
        ReadCase{"AvrDemoWithDevice",
                 {"--device=/dev/x", "--demo=avr"},
                 "error: --demo and --device cannot be used together"},
        ReadCase{"FirstMistakeWins", {"--bad", "--count"}, "error: unknown option: --bad"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    std::string text;
    long long low;
    long long high;
    long long value;    // when error is empty
    std::string error;  // the refusal, naming the argument as "N"
};

void PrintTo(const NumberCase& row, std::ostream* out) { *out << row.name; }

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, ReadsDecimalAndHexInRange)
{
    const NumberCase& row = GetParam();
    std::string error;
    const auto value = ReadNumber("N", row.text, row.low, row.high, error);
    // Both results are checked: a refused number must give a message and no value, not a 0 that
    // looks valid.
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(value, row.error.empty() ? std::optional<long long>(row.value) : std::nullopt);
}

// The largest long long, 2^63 - 1, so that the rows can test the very top of the range and the
// number just past it.
constexpr long long kMax = 9'223'372'036'854'775'807;

// 18446744073709551617 is 2^64 + 1 and would wrap to 1, which lies within 0..9, so a reader that
// missed the overflow would accept it. The long hex row of zeros shows the reverse: more than 16
// digits are fine when the value is small.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTest,
    ::testing::Values(
        NumberCase{"Decimal", "255", 0, 255, 255, ""}, NumberCase{"LeadingZeros", "0007", 0, 9, 7, ""},
        NumberCase{"Hex", "0x1F", 0, 255, 31, ""}, NumberCase{"UpperHex", "0XfF", 0, 255, 255, ""},
        NumberCase{"Largest", "9223372036854775807", 0, kMax, kMax, ""},
        NumberCase{"BelowLow", "0", 1, 9, 0, "N \"0\" is out of range 1..9"},
        NumberCase{"AboveHigh", "65536", 0, 65535, 0, "N \"65536\" is out of range 0..65535"},
        NumberCase{"HexAboveHigh", "0x100", 0, 255, 0, "N \"0x100\" is out of range 0..255"},
        // Digits enough to wrap a 64-bit value are too large, never small.
        NumberCase{"DecimalOverflow", "18446744073709551617", 0, 9, 0,
                   "N \"18446744073709551617\" is out of range 0..9"},
        NumberCase{"JustPastLargest", "9223372036854775808", 0, kMax, 0,
                   "N \"9223372036854775808\" is out of range 0..9223372036854775807"},
        NumberCase{"HexOverflow", "0x10000000000000001", 0, 9, 0, "N \"0x10000000000000001\" is out of range 0..9"},
        NumberCase{"LongHexOfZeros", "0x00000000000000000001", 0, 9, 1, ""},
        NumberCase{"Empty", "", 0, 9, 0, "N \"\" is not a number (decimal, or hex with 0x)"},
        NumberCase{"Negative", "-1", 0, 9, 0, "N \"-1\" is not a number (decimal, or hex with 0x)"},
        NumberCase{"BadHexDigit", "0x1g", 0, 255, 0, "N \"0x1g\" is not a number (decimal, or hex with 0x)"},
        NumberCase{"PrefixAlone", "0x", 0, 255, 0, "N \"0x\" is not a number (decimal, or hex with 0x)"},
        NumberCase{"HexDigitsWithoutPrefix", "ff", 0, 255, 0, "N \"ff\" is not a number (decimal, or hex with 0x)"},
        NumberCase{"TrailingSpace", "4 ", 0, 9, 0, "N \"4 \" is not a number (decimal, or hex with 0x)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AboveZeroTest, ReadsDecimalFractionsAboveZero)
{
    std::string error;
    EXPECT_EQ(ReadAboveZero("--speed", "0.5", 1e6, "a factor", error), 0.5);
    EXPECT_EQ(error, "");
    // The texts fail for different reasons, such as 0 for not being above zero, 1e7 for exceeding
    // the limit of 1e6 and 2s for the letter after the number, yet the refusal has the same
    // wording.
    for (const std::string text : {"0", "-1", "x", "", "1e7", "2s"}) {
        std::string refused;
        EXPECT_FALSE(ReadAboveZero("--speed", text, 1e6, "a factor", refused)) << text;
        EXPECT_EQ(refused, "--speed \"" + text + "\" is not a factor above 0");
    }
}

}  // namespace
}  // namespace telk::command_line
