// The framing scanner and the log's grammar: chunks and reasons for hand-made
// line bytes, with the library's decoder saying which frames are valid, and
// the log read back line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "codec.h"
#include "dump_format.h"
#include "frame_scanner.h"
#include "log_format.h"
#include "packets.h"

namespace telk::testing {
namespace {

using capture::Chunk;
using capture::ChunkKind;

// The console's default command from docs/line-protocol.md, as it goes on the line.
const Bytes kWorkedExample = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                              0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};

// The bytes go in one at a time, or with every run between delimiters in
// one call, as the line tools hand them over.
enum class Feeding { kByteByByte, kRuns };

std::vector<Chunk> Scan(const Bytes& line, Feeding feeding)
{
    capture::FrameScanner scanner;
    Decoder library_decoder;
    std::vector<Chunk> chunks;
    const auto keep = [&chunks](std::vector<Chunk> finished) {
        for (Chunk& chunk : finished) chunks.push_back(std::move(chunk));
    };
    for (std::size_t at = 0; at < line.size();) {
        const std::span<const std::uint8_t> rest(line.data() + at, line.size() - at);
        const std::size_t run = feeding == Feeding::kRuns ? library_decoder.FeedRun(rest) : 0;
        if (run > 0) {
            keep(scanner.FeedRun(rest.first(run)));
            at += run;
            continue;
        }
        keep(scanner.Feed(line[at], library_decoder.Feed(line[at])));
        ++at;
    }
    keep(scanner.Flush());
    return chunks;
}

struct ScanCase {
    const char* name;
    Bytes line;
    std::vector<std::pair<ChunkKind, std::size_t>> chunks;  // kind and byte count
};

Bytes Body(const Bytes& frame) { return Bytes(frame.begin() + 1, frame.end()); }

Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

std::vector<ScanCase> ScanCases()
{
    const Packet five = Command({128, 0, 0, 0, 0});
    // The longest frame: 512 data bytes, with and without a good check.
    const Bytes longest = Frame(MakePacket(4, 1, 512));
    const Bytes longest_bad_check = WithByte(longest, longest.size() - 2, longest[longest.size() - 2] ^ 0x01);
    return {
        {"LongestFrame", longest, {{ChunkKind::kFrame, longest.size()}}},
        {"LongestFrameBadCheck", longest_bad_check, {{ChunkKind::kBadCheck, longest.size()}}},
        {"NdbAboveTheLimit", Stuff(Content(five, 513, kEdmCrc16)), {{ChunkKind::kNdbAboveLimit, 19}}},
        {"ValidFrame", kWorkedExample, {{ChunkKind::kFrame, 19}}},
        {"BadCheck", WithByte(kWorkedExample, 16, 0xB7), {{ChunkKind::kBadCheck, 19}}},
        // NDB says 6, but five data bytes and the check follow.
        {"NdbLongerThanTheData", Stuff(Content(five, 6, kEdmCrc16)), {{ChunkKind::kBadLength, 19}}},
        {"ShorterThanAHeader", {0x00, 0x03, 0x01, 0x02, 0x00}, {{ChunkKind::kBadLength, 5}}},
        {"UnsupportedEdm", Stuff(Content(five, 5, 2)), {{ChunkKind::kBadEdm, 17}}},
        {"CodeBytePastTheEnd", {0x00, 0x05, 0x01, 0x02, 0x00}, {{ChunkKind::kBadStuffing, 5}}},
        // Noise ends at the next frame's opening delimiter, which the library
        // counts with it; the frame is still taken.
        {"NoiseBetweenFrames", kWorkedExample + Bytes{0x46, 0x14} + kWorkedExample,
         {{ChunkKind::kFrame, 19}, {ChunkKind::kOutsideFrame, 3}, {ChunkKind::kFrame, 18}}},
        {"CorruptFrameAfterNoise", Bytes{0x46, 0x14} + WithByte(kWorkedExample, 16, 0xB7),
         {{ChunkKind::kOutsideFrame, 3}, {ChunkKind::kBadCheck, 18}}},
        {"SurplusDelimiters", Bytes{0x00, 0x00} + kWorkedExample, {{ChunkKind::kOutsideFrame, 2}, {ChunkKind::kFrame, 19}}},
        {"SharedDelimiter", kWorkedExample + Body(kWorkedExample), {{ChunkKind::kFrame, 19}, {ChunkKind::kFrame, 18}}},
        {"CaughtMidFrame", Bytes(kWorkedExample.begin() + 5, kWorkedExample.end()) + kWorkedExample,
         {{ChunkKind::kOutsideFrame, 14}, {ChunkKind::kFrame, 19}}},
        {"EndsMidFrame", kWorkedExample + Bytes{0x00, 0x02, 0x04}, {{ChunkKind::kFrame, 19}, {ChunkKind::kIncomplete, 3}}},
        {"FarTooLong", Bytes{0x00} + Bytes(1100, 0x01) + Bytes{0x00},
         {{ChunkKind::kBadLength, 1042}, {ChunkKind::kBadLength, 60}}},
        // Cut at the most a chunk holds, and again past twice that.
        {"LongerThanTwoChunks", Bytes(2100, 0x01) + Bytes{0x00},
         {{ChunkKind::kBadLength, 1042}, {ChunkKind::kBadLength, 1042}, {ChunkKind::kBadLength, 17}}},
        {"SurplusDelimitersBeforeNoise", Bytes{0x00, 0x00, 0x00, 0x46, 0x14},
         {{ChunkKind::kOutsideFrame, 2}, {ChunkKind::kIncomplete, 3}}},
    };
}

class ScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTest, SplitsTheLineIntoChunksWithTheirReasons)
{
    const ScanCase& scan = GetParam();
    for (const Feeding feeding : {Feeding::kByteByByte, Feeding::kRuns}) {
        SCOPED_TRACE(feeding == Feeding::kRuns ? "runs" : "byte by byte");
        const std::vector<Chunk> chunks = Scan(scan.line, feeding);
        ASSERT_EQ(chunks.size(), scan.chunks.size());
        Bytes joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(capture::ChunkTag(chunks[i].kind), capture::ChunkTag(scan.chunks[i].first)) << "chunk " << i;
            EXPECT_EQ(chunks[i].bytes.size(), scan.chunks[i].second) << "chunk " << i;
            joined = joined + chunks[i].bytes;
        }
        // Every byte is reported once, in order: a replay puts the same line back.
        EXPECT_EQ(joined, scan.line);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ScannerTest, ::testing::ValuesIn(ScanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

PacketRecord Record(std::int32_t sad, std::int32_t dad, std::vector<std::uint8_t> data, std::uint8_t edm,
                    std::uint8_t ack, std::uint8_t cmd)
{
    PacketRecord packet{};
    packet.SAD = sad;
    packet.DAD = dad;
    packet.NDB = static_cast<std::int16_t>(data.size());
    packet.EDM = edm;
    packet.ACK = ack;
    packet.CMD = cmd;
    std::copy(data.begin(), data.end(), packet.DB);
    return packet;
}

TEST(DumpFormat, FrameAndRejectedLinesInEachFormat)
{
    const PacketRecord packet = Record(4, 1, {18, 7, 0, 255, 42}, 4, 0, 1);
    const capture::LineEvent frame{0, ChunkKind::kFrame, {0x00, 0x02, 0x00}, packet, false};
    const capture::LineEvent rejected{0, ChunkKind::kBadCheck, {0x00, 0x1F, 0xA0, 0x00}, std::nullopt, false};
    const capture::Stamp stamp{"(0.250000)", "0.250000"};
    EXPECT_EQ(capture::TextLine(frame, stamp), "(0.250000) SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 1 DB 18 7 0 255 42");
    EXPECT_EQ(capture::TextLine(rejected, stamp), "(0.250000) REJECTED (bad check) 00 1F A0 00");
    // The widest numbers and no data at all.
    const capture::LineEvent empty_frame{0, ChunkKind::kFrame, {0x00, 0x02, 0x00}, Record(0xFFFF, 0xFFFE, {}, 0, 2, 255),
                                         false};
    EXPECT_EQ(capture::TextLine(empty_frame, stamp), "(0.250000) SAD 65535 DAD 65534 NDB 0 EDM 0 ACK 2 CMD 255 DB");
    EXPECT_EQ(capture::JsonLine(rejected, stamp),
              R"({"time":0.250000,"kind":"rejected","reason":"bad check","bytes":"001FA000"})");
    EXPECT_EQ(capture::LogLine(rejected, stamp), "(0.250000) bad-check 001FA000");
}

TEST(TimeStamps, EachModeFromTheSameReadings)
{
    const capture::WallMicros first = 1'700'000'000'000'000LL;
    const capture::WallMicros second = first + 1'500'250;
    const auto stamps = [&](capture::TimeMode mode) {
        capture::TimeStamper stamper(mode);
        const std::string a = stamper.Next(first).text;
        return a + " " + stamper.Next(second).text;
    };
    const auto json_stamps = [&](capture::TimeMode mode) {
        capture::TimeStamper stamper(mode);
        const std::string a = stamper.Next(first).json;
        return a + " " + stamper.Next(second + 7).json;
    };
    EXPECT_EQ(json_stamps(capture::TimeMode::kAbsolute), "1700000000.000000 1700000001.500257");
    EXPECT_EQ(json_stamps(capture::TimeMode::kDelta), "0.000000 1.500257");
    EXPECT_EQ(json_stamps(capture::TimeMode::kZero), "0.000000 1.500257");
    EXPECT_EQ(stamps(capture::TimeMode::kAbsolute), "(1700000000.000000) (1700000001.500250)");
    EXPECT_EQ(stamps(capture::TimeMode::kDelta), "(+0.000000) (+1.500250)");
    EXPECT_EQ(stamps(capture::TimeMode::kZero), "(0.000000) (1.500250)");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(stamps(capture::TimeMode::kDate), "(2023-11-14 22:13:20.000000) (2023-11-14 22:13:21.500250)");
    const auto parsed = capture::ParseStamp("2023-11-14 22:13:21.500250");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->micros, second);
}

TEST(LogFormat, ReadsBackWhatItWrites)
{
    const std::string log = std::string(capture::kLogHeader) +
                            "\n"
                            "(+0.000000) frame 00020402010205050401018001010103B64500\n"
                            "\n"
                            "# a comment\n"
                            "(+0.020000) bad-check 001fa000\r\n"
                            "(+1.5) outside-frame 00\n";
    const capture::ParsedLog parsed = capture::ParseLog(log);
    ASSERT_FALSE(parsed.error) << parsed.error->reason;
    ASSERT_EQ(parsed.entries.size(), 3U);
    EXPECT_EQ(parsed.entries[0].bytes, kWorkedExample);
    EXPECT_EQ(parsed.entries[1].line, 5);
    EXPECT_EQ(parsed.entries[1].kind, ChunkKind::kBadCheck);
    EXPECT_EQ(parsed.entries[1].bytes, (Bytes{0x00, 0x1F, 0xA0, 0x00}));
    EXPECT_EQ(capture::EntrySpacing(parsed.entries), (std::vector<capture::WallMicros>{0, 20'000, 1'500'000}));
    const capture::ParsedLog absolute = capture::ParseLog("(10.000000) frame 00\n(12.250000) frame 00\n");
    EXPECT_EQ(capture::EntrySpacing(absolute.entries), (std::vector<capture::WallMicros>{0, 2'250'000}));
}

struct MalformedLog {
    const char* name;
    std::string text;
    int line;
    const char* reason;
};

class LogErrorTest : public ::testing::TestWithParam<MalformedLog> {};

TEST_P(LogErrorTest, NamesTheLineAndWhatIsWrong)
{
    const capture::ParsedLog parsed = capture::ParseLog(GetParam().text);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->line, GetParam().line);
    EXPECT_NE(parsed.error->reason.find(GetParam().reason), std::string::npos) << parsed.error->reason;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogErrorTest,
    ::testing::Values(MalformedLog{"NoStamp", "# header\n\nframe 00\n", 3, "expected a time stamp"},
                      MalformedLog{"UnclosedStamp", "(1.000000 frame 00\n", 1, "no closing parenthesis"},
                      MalformedLog{"NotAStamp", "(1.0) frame 00\n(soon) frame 00\n", 2, "is not a time stamp"},
                      MalformedLog{"NoBytes", "(1.000000) frame\n", 1, "expected a tag and the bytes"},
                      MalformedLog{"UnknownTag", "(1.000000) frames 00\n", 1, "unknown tag \"frames\""},
                      MalformedLog{"OddHex", "(1.000000) frame 000\n", 1, "odd number"},
                      MalformedLog{"NotHex", "(1.000000) frame 00G0\n", 1, "\"G0\" is not a hex byte"},
                      MalformedLog{"TooLong", "(1.000000) frame " + std::string(2 * 1043, '0') + "\n", 1, "more than 1042 bytes"},
                      MalformedLog{"MixedStamps", "(1.000000) frame 00\n(+0.100000) frame 00\n", 2,
                                   "delta time stamp"},
                      MalformedLog{"NulInTheBytes", std::string("(1.000000) frame 00\0\n", 21), 1,
                                   "a control character (0x00) in column 20"},
                      MalformedLog{"NulsOfAZeroedBlock", "(1.000000) frame 00\n" + std::string(3, '\0'), 2,
                                   "a control character (0x00) in column 1"},
                      MalformedLog{"OddHexWithANonDigit", "(1.000000) frame 00z\n", 1, "\"z\" is not a hex byte"},
                      MalformedLog{"NoEndOfLineInSight", "(1.000000) frame " + std::string(5000, '0'), 1,
                                   "longer than a log line can be (4096 characters)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads everything of text handed over in pieces of size bytes.
capture::ParsedLog ReadInPieces(const std::string& text, std::size_t size, bool& last_unended)
{
    capture::ParsedLog log;
    capture::LogReader reader;
    std::size_t given = 0;
    for (;;) {
        const capture::LogReader::Step step = reader.Next();
        if (step == capture::LogReader::Step::kDone) return log;
        if (step == capture::LogReader::Step::kError) {
            log.error = reader.error();
            last_unended = reader.LastLineUnended();
            return log;
        }
        if (step == capture::LogReader::Step::kEntry) {
            log.entries.push_back(reader.entry());
            last_unended = reader.LastLineUnended();
            continue;
        }
        if (given == text.size()) {
            reader.End();
            continue;
        }
        const std::size_t piece = std::min(size, text.size() - given);
        reader.Append(std::string_view(text).substr(given, piece));
        given += piece;
    }
}

// The same entries, line numbers and errors whatever the pieces the text
// comes in; a last line without its end of line is read and marked.
TEST(LogReader, AnyChunkingReadsAsTheWholeText)
{
    const std::string good = "# log\r\n(+0.000000) frame 00020402010205050401018001010103B64500\n\n"
                             "(+0.020000) bad-check 001fa000\r\n(+1.5) outside-frame 00";
    const std::string bad = "(1.0) frame 00\n(2.0) frame 0\n(3.0) frame 00\n";
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{65536}}) {
        SCOPED_TRACE(size);
        bool last_unended = false;
        const capture::ParsedLog whole = capture::ParseLog(good);
        const capture::ParsedLog pieces = ReadInPieces(good, size, last_unended);
        ASSERT_FALSE(pieces.error);
        ASSERT_EQ(pieces.entries.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pieces.entries[i].line, whole.entries[i].line);
            EXPECT_EQ(pieces.entries[i].bytes, whole.entries[i].bytes);
        }
        EXPECT_EQ(pieces.entries[2].line, 5);
        EXPECT_TRUE(last_unended);
        const capture::ParsedLog broken = ReadInPieces(bad, size, last_unended);
        ASSERT_TRUE(broken.error);
        EXPECT_EQ(broken.error->line, 2);
        EXPECT_EQ(broken.entries.size(), 1U);
        EXPECT_FALSE(last_unended);
    }
}

TEST(LogReader, SpacingOfEachEntryFromTheOneBefore)
{
    capture::LogEntry first;
    first.stamp = *capture::ParseStamp("10.000000");
    capture::LogEntry later;
    later.stamp = *capture::ParseStamp("12.250000");
    capture::LogEntry earlier;
    earlier.stamp = *capture::ParseStamp("9.000000");
    capture::LogEntry delta;
    delta.stamp = *capture::ParseStamp("+0.300000");
    EXPECT_EQ(capture::SpacingAfter(nullptr, later), 0);
    EXPECT_EQ(capture::SpacingAfter(&first, later), 2'250'000);
    EXPECT_EQ(capture::SpacingAfter(&first, earlier), 0);
    EXPECT_EQ(capture::SpacingAfter(&first, delta), 300'000);
}

}  // namespace
}  // namespace telk::testing
