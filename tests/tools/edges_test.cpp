// The limits of what the tools read: the log's longest line, the stamps'
// longest whole and fraction parts, and the filters' values and ranges at
// each of their ends, addresses above one byte included. Every expected
// value comes from docs/log-format.md's grammar or the --help text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec.h"
#include "dump_format.h"
#include "log_format.h"
#include "time_stamp.h"
#include "tool_options.h"

namespace telk::testing {
namespace {

// --- the log's grammar at its limits

struct LogLimitCase {
    const char* name;
    // Written without its end of line, which the test adds.
    std::string line;
    bool accepted;
    long long micros;        // of the stamp, when accepted
    std::size_t byte_count;  // of the entry, when accepted
};

class LogLimitTest : public ::testing::TestWithParam<LogLimitCase> {};

TEST_P(LogLimitTest, TakesTheLongestFormsAndNothingLonger)
{
    const LogLimitCase& row = GetParam();
    const capture::ParsedLog parsed = capture::ParseLog(row.line + "\n");
    if (!row.accepted) {
        // Shows just the start of the line on failure, since a row can hold more than 2000 hex
        // digits.
        ASSERT_TRUE(parsed.error) << row.line.substr(0, 40);
        EXPECT_EQ(parsed.error->line, 1);
        return;
    }
    ASSERT_FALSE(parsed.error) << parsed.error->reason;
    // Must hold before the first entry is read below.
    ASSERT_EQ(parsed.entries.size(), 1U);
    EXPECT_EQ(parsed.entries[0].stamp.micros, row.micros);
    EXPECT_EQ(parsed.entries[0].bytes.size(), row.byte_count);
}

// Gives two digits for a byte, so Hex(1042) is 2084 characters long.
std::string Hex(std::size_t bytes) { return std::string(2 * bytes, 'F'); }

// bytes = 1*1042( HEXDIG HEXDIG ) (1043 is among the malformed logs);
// seconds = 1*12DIGIT "." 1*9DIGIT, read to the microsecond.
INSTANTIATE_TEST_SUITE_P(
    Limits, LogLimitTest,
    ::testing::Values(
        LogLimitCase{"LongestChunk", "(0.000000) outside-frame " + Hex(1042), true, 0, 1042},
        LogLimitCase{"OneByte", "(0.000000) outside-frame 00", true, 0, 1},
        LogLimitCase{"NineFractionDigitsRoundedDown", "(1.123456789) outside-frame 00", true, 1'123'456, 1},
        LogLimitCase{"TenFractionDigits", "(1.1234567890) outside-frame 00", false, 0, 0},
        LogLimitCase{"OneFractionDigit", "(7.5) outside-frame 00", true, 7'500'000, 1},
        LogLimitCase{"NoFractionDigit", "(7.) outside-frame 00", false, 0, 0},
        LogLimitCase{"NoWholeDigit", "(.5) outside-frame 00", false, 0, 0},
        LogLimitCase{"TwelveWholeDigits", "(999999999999.999999) outside-frame 00", true, 999'999'999'999'999'999LL, 1},
        LogLimitCase{"ThirteenWholeDigits", "(1000000000000.000000) outside-frame 00", false, 0, 0},
        LogLimitCase{"DeltaNineFractionDigits", "(+0.000001999) outside-frame 00", true, 1, 1},
        LogLimitCase{"DeltaTenFractionDigits", "(+0.0000019990) outside-frame 00", false, 0, 0},
        LogLimitCase{"DateTenFractionDigits", "(2023-11-14 22:13:20.0000000000) outside-frame 00", false, 0, 0},
        LogLimitCase{"DateOneSecondDigit", "(2023-11-14 22:13:2.050000) outside-frame 00", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A line that never closes its frame is logged in the longest chunks the
// log takes; read back, they are the line's bytes, each once.
TEST(LogLimits, LongestChunksTheScannerCutsAreLoggedAndReadBack)
{
    // A single delimiter opens the frame, and no other zero follows to close it.
    std::vector<std::uint8_t> line(1, 0x00);
    // The line is 1 + 2084 + 100 = 2185 bytes long, which makes two full chunks of 1042 and a rest
    // of 101.
    line.resize(1 + 2 * 1042 + 100, 0x01);
    capture::FrameScanner scanner;
    Decoder decoder;
    std::vector<capture::Chunk> chunks;
    for (const std::uint8_t byte : line) {
        // The decoder and the scanner take the same byte in the same step, the decoder first.
        for (capture::Chunk& chunk : scanner.Feed(byte, decoder.Feed(byte))) chunks.push_back(std::move(chunk));
    }
    // Brings out the rest of 101 bytes, which no delimiter has ended.
    for (capture::Chunk& chunk : scanner.Flush()) chunks.push_back(std::move(chunk));
    std::string log;
    for (const capture::Chunk& chunk : chunks) {
        // The log line is made from the kind, the bytes and the stamp, so the event can go without
        // a packet.
        log += capture::LogLine(capture::LineEvent{0, chunk.kind, chunk.bytes, std::nullopt, false},
                                capture::Stamp{"(0.000000)", "0.000000"}) +
               "\n";
    }
    const capture::ParsedLog parsed = capture::ParseLog(log);
    ASSERT_FALSE(parsed.error) << parsed.error->reason;
    ASSERT_EQ(parsed.entries.size(), 3U);
    EXPECT_EQ(parsed.entries[0].bytes.size(), 1042U);
    EXPECT_EQ(parsed.entries[1].bytes.size(), 1042U);
    std::vector<std::uint8_t> joined;
    for (const capture::LogEntry& entry : parsed.entries) {
        joined.insert(joined.end(), entry.bytes.begin(), entry.bytes.end());
    }
    // Sizes alone would not show a byte lost at one cut and doubled at another; the joined bytes
    // do.
    EXPECT_EQ(joined, line);
}

TEST(LogLimits, DateWithTheLongestFractionIsReadToTheMicrosecond)
{
    // The expected count holds for UTC, so the zone is set before the date is read.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2023-11-14 22:13:20 UTC is 1700000000 s since 1970.
    const auto parsed = capture::ParseStamp("2023-11-14 22:13:20.999999999");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, capture::ParsedStamp::Kind::kDate);
    // The nine digits are cut to six, not rounded: rounding would carry into the next second and
    // give 1'700'000'001'000'000.
    EXPECT_EQ(parsed->micros, 1'700'000'000'999'999LL);
}

TEST(LogLimits, StampOfTheLastMicrosecondOfASecondKeepsSixDigits)
{
    capture::TimeStamper stamper(capture::TimeMode::kZero);
    // The first reading becomes the zero point; its own stamp is not needed.
    stamper.Next(0);
    EXPECT_EQ(stamper.Next(999'999).text, "(0.999999)");
    // The fraction is one microsecond and must keep its leading zeros, as "1.1" would be a
    // different time.
    EXPECT_EQ(stamper.Next(1'000'001).text, "(1.000001)");
}

// --- filters: values, lists and ranges

struct FilterValueCase {
    const char* name;
    std::string text;
    long long high;  // 65535 for addresses, 255 for CMD
    std::vector<long long> inside;
    // May lie above high, as 65536 does for the whole address range; such a value is just not in
    // the set.
    std::vector<long long> outside;
};

class FilterValueTest : public ::testing::TestWithParam<FilterValueCase> {};

// Looks at the values on both sides of a range's ends, where a wrong comparison would show.
TEST_P(FilterValueTest, HoldsEveryEndOfItsRangesAndNothingBeside)
{
    const FilterValueCase& row = GetParam();
    std::string error;
    // The option's name is there for error messages; the bound that counts is high.
    const auto set = tools::ValueSet::Parse("--dad", row.text, row.high, error);
    ASSERT_TRUE(set) << error;
    for (const long long value : row.inside) EXPECT_TRUE(set->Contains(value)) << value;
    for (const long long value : row.outside) EXPECT_FALSE(set->Contains(value)) << value;
}

// 260 is 0x104 and 1028 is 0x404: both have 4 as their low byte, so a set that compared one byte
// would wrongly hold them. The inverse mark covers the whole list, so "^1,65535" leaves out both
// values.
INSTANTIATE_TEST_SUITE_P(
    Sets, FilterValueTest,
    ::testing::Values(
        FilterValueCase{"OneValue", "4", 65535, {4}, {3, 5, 260}},
        FilterValueCase{"Range", "16-19", 65535, {16, 17, 19}, {15, 20}},
        FilterValueCase{"RangeOfOne", "7-7", 65535, {7}, {6, 8}},
        FilterValueCase{"ListOfRanges", "1-2,10-11", 65535, {1, 2, 10, 11}, {0, 3, 9, 12}},
        FilterValueCase{"AddressAbove255", "256", 65535, {256}, {0, 255, 257}},
        FilterValueCase{"AddressLowByteIsNotTheAddress", "4", 65535, {4}, {260, 1028}},
        FilterValueCase{"HexRangeAbove255", "0x100-0x1FF", 65535, {256, 511}, {255, 512}},
        FilterValueCase{"WholeAddressRange", "0-65535", 65535, {0, 65535}, {65536}},
        FilterValueCase{"Broadcast", "0xffff", 65535, {65535}, {65534, 255}},
        FilterValueCase{"CommandEnds", "0,255", 255, {0, 255}, {1, 254}},
        // After the inverse mark: every value but the listed ones.
        FilterValueCase{"InverseOne", "^4", 65535, {0, 3, 5, 260, 65535}, {4}},
        FilterValueCase{"InverseList", "^1,65535", 65535, {0, 2, 255, 65534}, {1, 65535}},
        FilterValueCase{"InverseRange", "^16-19", 255, {0, 15, 20, 255}, {16, 17, 19}},
        FilterValueCase{"InverseHex", "^0x10", 255, {15, 17}, {16}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilterRefusalCase {
    const char* name;
    std::string text;
    long long high;
    // The complete message, compared word for word.
    std::string error;
};

class FilterRefusalTest : public ::testing::TestWithParam<FilterRefusalCase> {};

TEST_P(FilterRefusalTest, NamesTheValueThatIsWrong)
{
    const FilterRefusalCase& row = GetParam();
    std::string error;
    EXPECT_FALSE(tools::ValueSet::Parse("--sad", row.text, row.high, error));
    EXPECT_EQ(error, row.error);
}

// The message quotes the item at fault and not the whole argument. For "^^4" the first mark is
// taken and "^4" is left, which is no number; for "16-" the part after the dash is empty, hence
// the empty quotes.
INSTANTIATE_TEST_SUITE_P(
    Sets, FilterRefusalTest,
    ::testing::Values(
        FilterRefusalCase{"Empty", "", 65535, "--sad needs a value, a list or a range"},
        FilterRefusalCase{"InverseMarkAlone", "^", 65535, "--sad needs a value, a list or a range"},
        FilterRefusalCase{"InverseMarkTwice", "^^4", 65535, "--sad \"^4\" is not a number (decimal, or hex with 0x)"},
        FilterRefusalCase{"InverseMarkInsideTheList", "4,^5", 65535,
                          "--sad \"^5\" is not a number (decimal, or hex with 0x)"},
        FilterRefusalCase{"InverseOutOfRange", "^256", 255, "--sad \"256\" is out of range 0..255"},
        FilterRefusalCase{"AddressAboveTwoBytes", "65536", 65535, "--sad \"65536\" is out of range 0..65535"},
        FilterRefusalCase{"RangeEndAboveTwoBytes", "1-0x10000", 65535, "--sad \"0x10000\" is out of range 0..65535"},
        FilterRefusalCase{"CommandAbove255", "256", 255, "--sad \"256\" is out of range 0..255"},
        FilterRefusalCase{"RangeEndingBelowItsStart", "19-16", 65535, "--sad range \"19-16\" ends below its start"},
        FilterRefusalCase{"RangeWithoutEnd", "16-", 65535, "--sad \"\" is not a number (decimal, or hex with 0x)"},
        FilterRefusalCase{"EmptyListItem", "4,,5", 65535, "--sad \"\" is not a number (decimal, or hex with 0x)"},
        FilterRefusalCase{"LaterItemWrong", "4,0x1g", 65535,
                          "--sad \"0x1g\" is not a number (decimal, or hex with 0x)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tools' own limits: addresses to 65535 for --sad and --dad, 255 for
// --cmd and --command; --command reads DB(1), which a frame without data lacks.
TEST(FilterOptions, AddressesTakeTwoBytesAndCommandsOne)
{
    // Reads arguments into a fresh filter, so nothing carries over from one call to the next.
    const auto filter_from = [](std::vector<std::string> arguments, std::string& error) {
        tools::PacketFilter filter;
        command_line::Reader reader(std::move(arguments), {});
        // The reader has to know the filter options before the first call of Next.
        reader.Add(tools::FilterOptions());
        while (const auto item = reader.Next()) tools::ApplyFilterOption(*item, filter, reader);
        // Replaces the text of the call before; after a good call it is empty.
        error = reader.Error();
        return filter;
    };
    std::string error;
    const tools::PacketFilter filter =
        filter_from({"--sad", "300", "--dad", "0x1234-65535", "--cmd", "255", "--command", "^7"}, error);
    // The matches below mean something only if all four options were read.
    ASSERT_EQ(error, "");
    // These two lines take both ends of the --dad range, and the second shows that command 0
    // passes "^7".
    EXPECT_TRUE(filter.Matches(300, 0x1234, 255, 8));
    EXPECT_TRUE(filter.Matches(300, 65535, 255, 0));
    EXPECT_FALSE(filter.Matches(44, 0x1234, 255, 8));  // 300's low byte
    EXPECT_FALSE(filter.Matches(300, 0x1233, 255, 8));
    EXPECT_FALSE(filter.Matches(300, 0x1234, 254, 8));
    EXPECT_FALSE(filter.Matches(300, 0x1234, 255, 7));
    // A frame without a command fails even an inverse filter: "^7" asks for a command other than
    // 7, not for the lack of one.
    EXPECT_FALSE(filter.Matches(300, 0x1234, 255, std::nullopt));
    // Rejected chunks are kept unless --no-rejected is given.
    EXPECT_TRUE(filter.rejected);
    EXPECT_FALSE(filter_from({"--no-rejected"}, error).rejected);
    filter_from({"--cmd", "256"}, error);
    EXPECT_EQ(error, "--cmd \"256\" is out of range 0..255");
    filter_from({"--command", "0x100"}, error);
    EXPECT_EQ(error, "--command \"0x100\" is out of range 0..255");
    // 65535 passes for --dad before 65536 fails for --sad, so the message has to name the second
    // option.
    filter_from({"--dad", "65535", "--sad", "65536"}, error);
    EXPECT_EQ(error, "--sad \"65536\" is out of range 0..65535");
}

}  // namespace
}  // namespace telk::testing
