// telk-stat: the counting itself on hand-computed tables, the program
// offline on a log of known content and on captures written by telk-dump
// and re-written by Wireshark's editcap, against the demo's node whose
// cadence is documented, and its end on a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line_statistics.h"
#include "packets.h"
#include "pseudo_terminal.h"
#include "tool_process.h"

namespace telk::testing {
namespace {

using capture::AnswerTimesOf;
using capture::ChunkKind;
using capture::LineStatistics;
using capture::WallMicros;

// These tests check line statistics at two levels: first the counting classes called directly with
// made-up times, then the telk-stat program run as a child process. The program is fed from a text
// log, from captures, from a pseudo terminal, from standard input and from its demo node. Expected
// figures follow from the sizes of a few frames built here, 15 bytes for a request and 19 for an
// answer or a damaged frame, so a change to those helpers changes the expected tables as well.
// Tests on a live line wait until the tool has opened it before they write, and wait for output
// before they send a signal.
const std::string kBin = TELK_TOOLS_BIN;
const std::string kStat = kBin + "/telk-stat";
const std::string kDump = kBin + "/telk-dump";

std::string ScratchPath(const std::string& name)
{
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files; within one process the name alone has to tell them apart.
    return ::testing::TempDir() + "/telk_stat_" + std::to_string(::getpid()) + "_" + name;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and a
// tool started next reads it whole. Binary mode keeps the line ends as given.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Builds the packet that all the frame helpers share. cmd takes the same value as ack, and count
// is the number of data bytes, so data must fit into the packet's fixed data area: std::copy
// checks no bound.
Packet MakePacket(std::uint16_t source, std::uint16_t destination, std::uint8_t ack, std::vector<std::uint8_t> data)
{
    Packet packet;
    packet.source = source;
    packet.destination = destination;
    packet.ack = ack;
    packet.cmd = ack;
    packet.count = static_cast<std::uint16_t>(data.size());
    std::copy(data.begin(), data.end(), packet.data.begin());
    return packet;
}

// A row read (NDB 1, EDM 4: 12 content bytes, 15 on the line) and its
// answer (NDB 5: 16 content bytes, 19 on the line).
Bytes Request(std::uint16_t source, std::uint16_t destination)
{
    return Frame(MakePacket(source, destination, kAckRequested, {16}));
}
Bytes Answer(std::uint16_t source, std::uint16_t destination)
{
    return Frame(MakePacket(source, destination, 0, {16, 1, 2, 3, 5}));
}
Bytes BadCheck()
{
    // The bit is flipped after Content has built the bytes and before Stuff prepares them for the
    // line. The frame therefore keeps the form of a good one, still 19 bytes long, and only its
    // check no longer agrees with its content.
    Bytes content = Content(MakePacket(4, 1, 0, {16, 1, 2, 3, 5}));
    content[9] ^= 0x01;
    return Stuff(content);
}

// --- the counting

TEST(AnswerTimes, NearestRank)
{
    // Nearest rank takes the value at position ceil(p * n) of the sorted times, never a mean of
    // two. For {4, 1, 3, 2} the median is at position ceil(0.5 * 4) = 2, so 2, and p99 at
    // ceil(3.96) = 4, so 4. No times at all give zeros.
    struct Case {
        std::vector<WallMicros> times;
        WallMicros median, p99, worst;
    };
    std::vector<WallMicros> hundred;
    // Filled from 100 down to 1, so the expected 50 and 99 come out only if the times are put in
    // order first.
    for (WallMicros time = 100; time >= 1; --time) hundred.push_back(time);
    std::vector<WallMicros> two_hundred;
    // With 200 times p99 and the worst part clearly: position ceil(0.99 * 200) = 198 against 200.
    for (WallMicros time = 1; time <= 200; ++time) two_hundred.push_back(time);
    for (const Case& table : {Case{{}, 0, 0, 0}, Case{{7}, 7, 7, 7}, Case{{30, 12}, 12, 30, 30},
                              Case{{4, 1, 3, 2}, 2, 4, 4}, Case{{5, 12, 30}, 12, 30, 30}, Case{hundred, 50, 99, 100},
                              Case{two_hundred, 100, 198, 200}}) {
        const capture::AnswerTimes answers = AnswerTimesOf(table.times);
        EXPECT_EQ(answers.count, table.times.size());
        EXPECT_EQ(answers.median, table.median) << table.times.size() << " times";
        EXPECT_EQ(answers.p99, table.p99) << table.times.size() << " times";
        EXPECT_EQ(answers.worst, table.worst) << table.times.size() << " times";
    }
}

TEST(LineStatistics, PairsEachRequestWithTheNextFrameBack)
{
    // Intervals of one second, counted from time 0, all in microseconds. AddFrame takes the time,
    // the source, the destination, the ACK value and the number of bytes on the line.
    LineStatistics statistics(1'000'000, 0);
    statistics.AddFrame(0, 1, 4, kAckRequested, 15);
    // A second request before the answer: the first stays unanswered.
    statistics.AddFrame(100'000, 1, 4, kAckRequested, 15);
    // From another station: no answer to 1 -> 4.
    statistics.AddFrame(110'000, 5, 1, 0, 19);
    // Answers the request at 100'000, not the one at 0, hence the worst time of 50'000 expected
    // below.
    statistics.AddFrame(150'000, 4, 1, 0, 19);
    // Nothing waits any more: no second answer.
    statistics.AddFrame(160'000, 4, 1, 0, 19);
    // No answer is asked for from a broadcast, nor without ACK 1.
    statistics.AddFrame(200'000, 1, kBroadcastAddress, kAckRequested, 15);
    // The broadcast before it opened no wait, so this frame must not count as its answer, even
    // with source and destination exactly swapped.
    statistics.AddFrame(210'000, kBroadcastAddress, 1, 0, 19);
    // Without ACK 1 this is a frame but no request, so the reply 10'000 later leaves the pair 1 ->
    // 5 with no answers in the first interval.
    statistics.AddFrame(300'000, 1, 5, 0, 15);
    statistics.AddFrame(310'000, 5, 1, 0, 19);
    // The answer comes in the next interval and counts there.
    statistics.AddFrame(900'000, 1, 5, kAckRequested, 15);
    // 1'250'000 - 900'000 = 350'000. The waiting request has to outlive the end of its interval,
    // and the time belongs to the interval in which the answer arrives.
    statistics.AddFrame(1'250'000, 5, 1, 0, 19);

    // At 1'300'000 only the interval from 0 to 1'000'000 is over; the running one is left for
    // TakeCurrent.
    const auto ended = statistics.TakeEnded(1'300'000);
    ASSERT_EQ(ended.size(), 1U);
    const auto& first = ended[0].pairs;
    EXPECT_EQ(first.at({1, 4}).requests, 2U);
    EXPECT_EQ(first.at({1, 4}).answers.count, 1U);
    EXPECT_EQ(first.at({1, 4}).answers.worst, 50'000);
    EXPECT_EQ(first.at({1, 5}).answers.count, 0U);
    EXPECT_EQ(first.at({1, kBroadcastAddress}).requests, 0U);
    EXPECT_EQ(first.at({4, 1}).frames, 2U);
    const auto second = statistics.TakeCurrent(1'300'000);
    EXPECT_EQ(second.pairs.at({1, 5}).answers.count, 1U);
    EXPECT_EQ(second.pairs.at({1, 5}).answers.worst, 350'000);
    // Taking the intervals must not empty the totals: the summary still holds all 11 frames, and
    // one answer each for 1 -> 4 and 1 -> 5.
    const auto summary = statistics.Summary(1'300'000);
    EXPECT_EQ(summary.frames, 11U);
    EXPECT_EQ(summary.pairs.at({1, 5}).answers.count, 1U);
    EXPECT_EQ(summary.pairs.at({1, 4}).answers.count, 1U);
}

TEST(LineStatistics, QuietIntervalsAndTheLoadOfEachByteWithItsStartAndStopBit)
{
    // The start is not zero here, so interval borders must be counted from it: 10.0, 10.5, 11.0
    // and 11.5 seconds.
    LineStatistics statistics(500'000, 10'000'000);
    statistics.AddRejected(10'100'000, ChunkKind::kOutsideFrame, 48);
    statistics.AddRejected(10'200'000, ChunkKind::kBadCheck, 19);
    statistics.AddRejected(10'300'000, ChunkKind::kBadCheck, 19);
    // Falls into the fourth interval, 11.5 to 12.0 seconds. The two before it saw nothing and must
    // still be handed out, or a silent line would leave gaps in the report.
    statistics.AddFrame(11'600'000, 4, 1, 0, 19);
    const auto ended = statistics.TakeEnded(12'000'000);
    // The time asked for is exactly the end of the fourth interval, which already counts as ended.
    ASSERT_EQ(ended.size(), 4U);
    // 86 bytes in half a second: 172 bytes, 1720 bits a second of 9600.
    EXPECT_EQ(ended[0].bytes, 86U);
    EXPECT_DOUBLE_EQ(ended[0].BytesPerSecond(), 172.0);
    EXPECT_NEAR(ended[0].Load(), 1720.0 / 9600.0, 1e-12);
    EXPECT_EQ(ended[0].rejected.at(ChunkKind::kBadCheck), 2U);
    EXPECT_EQ(ended[0].RejectedChunks(), 3U);
    for (const int quiet : {1, 2}) {
        EXPECT_EQ(ended[quiet].begin, 10'000'000 + quiet * 500'000);
        EXPECT_EQ(ended[quiet].bytes, 0U);
        EXPECT_EQ(ended[quiet].Load(), 0.0);
    }
    EXPECT_EQ(ended[3].frames, 1U);
    // One frame in half a second makes 2 a second: rates are scaled by the interval's length.
    EXPECT_DOUBLE_EQ(ended[3].FramesPerSecond(), 2.0);
}

// --- the program offline

TEST(StatProgram, LogOfKnownContentGivesTheHandComputedTable)
{
    // The byte and load figures in the table rest on these sizes, so a change in framing stops the
    // test here and not in a long text comparison.
    ASSERT_EQ(Request(1, 4).size(), 15U);
    ASSERT_EQ(Answer(4, 1).size(), 19U);
    ASSERT_EQ(BadCheck().size(), 19U);
    struct Entry {
        const char* stamp;
        const char* tag;
        Bytes bytes;
    };
    // The entries cover the cases by interval: two answered requests and a rejected chunk; two
    // requests open at once to different stations; a broadcast followed by a frame that answers
    // nothing. In the second, 1 -> 5 waits from 1.2 to 1.9 seconds, 700 ms, while 1 -> 4 is asked
    // and answered in between.
    const std::vector<Entry> entries = {
        {"0.000000", "frame", Request(1, 4)},
        {"0.012000", "frame", Answer(4, 1)},
        {"0.500000", "frame", Request(1, 4)},
        {"0.530000", "frame", Answer(4, 1)},
        {"0.700000", "bad-check", BadCheck()},
        {"1.200000", "frame", Request(1, 5)},
        {"1.250000", "frame", Request(1, 4)},
        {"1.255000", "frame", Answer(4, 1)},
        {"1.900000", "frame", Answer(5, 1)},
        {"2.400000", "outside-frame", {0x01, 0x01}},
        {"2.450000", "frame", Request(1, kBroadcastAddress)},
        {"2.470000", "frame", Answer(4, 1)},
    };
    std::string log = "# telk-dump log, format 1 (docs/log-format.md)\n";
    for (const Entry& entry : entries) log += "(" + std::string(entry.stamp) + ") " + entry.tag + " " + Hex(entry.bytes) + "\n";
    const std::string path = ScratchPath("known.log");
    WriteText(path, log);

    // No interval is given, so this also fixes the default of one second. The last interval ends
    // with the last entry, at 2.470, and its rates are taken over 0.47 seconds: 36 / 0.47 = 76.6
    // bytes a second, times 10 bits over 9600 gives 8.0%.
    const ToolResult result = RunTool(kStat, {"-r", path});
    EXPECT_EQ(result.status, 0) << result.err;
    // Answer times 12, 30 | 5 (1 -> 4), 700 (1 -> 5) ms; 87, 68, 36 bytes.
    EXPECT_EQ(result.out,
              "(0.000-1.000) frames 4 4.0/s bytes 87 87.0/s load 9.1% rejected 1 (bad-check 1)\n"
              "(0.000-1.000) pair 1 -> 4 frames 2 requests 2 answers 2 median 12.000 ms p99 30.000 ms worst 30.000 ms\n"
              "(0.000-1.000) pair 4 -> 1 frames 2 requests 0 answers 0\n"
              "(1.000-2.000) frames 4 4.0/s bytes 68 68.0/s load 7.1% rejected 0\n"
              "(1.000-2.000) pair 1 -> 4 frames 1 requests 1 answers 1 median 5.000 ms p99 5.000 ms worst 5.000 ms\n"
              "(1.000-2.000) pair 1 -> 5 frames 1 requests 1 answers 1 median 700.000 ms p99 700.000 ms worst 700.000 ms\n"
              "(1.000-2.000) pair 4 -> 1 frames 1 requests 0 answers 0\n"
              "(1.000-2.000) pair 5 -> 1 frames 1 requests 0 answers 0\n"
              "(2.000-2.470) frames 2 4.3/s bytes 36 76.6/s load 8.0% rejected 1 (outside-frame 1)\n"
              "(2.000-2.470) pair 1 -> 65535 frames 1 requests 0 answers 0\n"
              "(2.000-2.470) pair 4 -> 1 frames 1 requests 0 answers 0\n"
              "summary (0.000-2.470) frames 10 4.0/s bytes 191 77.3/s load 8.1% rejected 2 (bad-check 1, outside-frame 1)\n"
              "summary (0.000-2.470) pair 1 -> 4 frames 3 requests 3 answers 3 median 12.000 ms p99 30.000 ms worst 30.000 ms\n"
              "summary (0.000-2.470) pair 1 -> 5 frames 1 requests 1 answers 1 median 700.000 ms p99 700.000 ms worst 700.000 ms\n"
              "summary (0.000-2.470) pair 1 -> 65535 frames 1 requests 0 answers 0\n"
              "summary (0.000-2.470) pair 4 -> 1 frames 4 requests 0 answers 0\n"
              "summary (0.000-2.470) pair 5 -> 1 frames 1 requests 0 answers 0\n");

    // The filters select frames; the same figures for the pair 1 -> 4 alone.
    const ToolResult filtered = RunTool(kStat, {"-r", path, "--json", "-i", "10", "--sad", "1", "--dad", "4"});
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    // Three requests pass the filter, the last at 1.25 seconds, yet the end stays at 2.47: entries
    // that are filtered out still move the time on.
    EXPECT_NE(filtered.out.find("\"summary\":true,\"begin\":0.000000,\"end\":2.470000,\"frames\":3,"), std::string::npos)
        << filtered.out;
    // Rejected chunks are counted whatever addresses are asked for.
    EXPECT_NE(filtered.out.find("\"rejected\":{\"bad-check\":1,\"outside-frame\":1}"), std::string::npos);
    EXPECT_EQ(filtered.out.find("\"answers\":1"), std::string::npos) << "the answers did not pass the filter";
    std::remove(path.c_str());
}

// One command line the program must refuse, with the exit status and a part of the message
// expected: 2 where the arguments themselves are wrong, 1 where the file cannot be read or
// understood.
struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* says;
};

class StatRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(StatRefusalTest, SaysWhyAndEndsWithItsStatus)
{
    const std::string broken_log = ScratchPath("broken.log");
    WriteText(broken_log, "(0.000000) frame 00\n(0.001000) frame 0G\n");
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        // The path holds the process id and is known only at run time, so the table carries this
        // word in its place.
        if (argument == "BROKEN") argument = broken_log;
    }
    const ToolResult result = RunTool(kStat, arguments);
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    // Nothing may reach standard output, not even figures from the good first line of the broken
    // log.
    EXPECT_EQ(result.out, "");
    std::remove(broken_log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, StatRefusalTest,
    ::testing::Values(Refusal{"FileAndLine", {"-r", "x.log", "--device", "/dev/null"}, 2, "takes no line"},
                      Refusal{"ZeroInterval", {"-i", "0"}, 2, "--interval"},
                      Refusal{"TinyInterval", {"-i", "0.0001"}, 2, "too short"},
                      Refusal{"MissingFile", {"-r", "/nonexistent/x.log"}, 1, "cannot read /nonexistent/x.log"},
                      Refusal{"MalformedLog", {"-r", "BROKEN"}, 1, "line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- captures and the line

// The far end of a line a tool opens; the master reports a hang-up until then.
struct Line {
    PseudoTerminal terminal;
    // On Linux a master reports a hang-up only after its slave has been opened and closed again,
    // so this is done once up front. The hang-up going away then shows that the tool has the line
    // open. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    Line() { ::close(::open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY)); }
    void WaitUntilOpened() { terminal.WaitUntilClaimed(); }
};

TEST(StatProgram, CapturesOfTelkDumpAndOfWiresharkGiveExactCounts)
{
    const std::string capture = ScratchPath("line.pcapng");
    {
        // The block ends the dump and its line before the capture is read. Locals go in reverse
        // order, so the process is gone before its terminal.
        Line line;
        ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), "-w", capture});
        line.WaitUntilOpened();
        Bytes traffic;
        for (int pair = 0; pair < 3; ++pair) traffic = traffic + Request(1, 4) + Answer(4, 1);
        line.terminal.Write(traffic + BadCheck() + Answer(5, 1));
        // Three requests, three answers, the damaged frame and the lone answer from 5 make 8
        // chunks, a line each. Waiting for all of them keeps the signal from cutting the capture
        // short.
        ASSERT_TRUE(dump.WaitForLines(8, 5000));
        dump.Signal(SIGINT);
        EXPECT_EQ(dump.Finish().status, 0);
    }
    const std::string rewritten = ScratchPath("rewritten.pcapng");
    // If editcap is absent the shell returns a status other than 0, and the test goes on with the
    // first capture alone.
    const bool have_editcap =
        std::system(("editcap -F pcapng " + capture + " " + rewritten + " >/dev/null 2>&1").c_str()) == 0;
    std::vector<std::string> files{capture};
    if (have_editcap) files.push_back(rewritten);
    for (const std::string& file : files) {
        const ToolResult result = RunTool(kStat, {"-r", file, "--json", "-i", "100"});
        EXPECT_EQ(result.status, 0) << file << ": " << result.err;
        const auto summary = result.out.find("{\"summary\":true");
        ASSERT_NE(summary, std::string::npos) << file << ": " << result.out;
        // Interval lines repeat the same keys, so the search is limited to what follows the start
        // of the summary.
        const std::string text = result.out.substr(summary);
        EXPECT_NE(text.find("\"frames\":7,"), std::string::npos) << file << ": " << text;
        // 3 * 34 + 19 + 19 = 140: the bytes of the rejected frame count, though it is not among
        // the 7 frames.
        EXPECT_NE(text.find("\"bytes\":" + std::to_string(3 * (15 + 19) + 19 + 19) + ","), std::string::npos) << text;
        EXPECT_NE(text.find("\"rejected\":{\"bad-check\":1}"), std::string::npos) << text;
        EXPECT_NE(text.find("{\"sad\":1,\"dad\":4,\"frames\":3,\"bytes\":45,\"requests\":3,\"answers\":3,"),
                  std::string::npos)
            << text;
    }
    if (!have_editcap) std::printf("editcap not found: only telk-dump's capture read\n");
    std::remove(capture.c_str());
    std::remove(rewritten.c_str());
}

class StatSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StatSignalTest, PrintsTheSummaryAndEndsCleanly)
{
    Line line;
    ToolProcess stat(kStat, {"--device", line.terminal.SlavePath(), "-i", "0.2"});
    line.WaitUntilOpened();
    line.terminal.Write(Request(1, 4) + Answer(4, 1));
    // Lines on standard output show that the program is up and reporting, so the signal meets it
    // at work and not while it starts.
    ASSERT_TRUE(stat.WaitForLines(2, 5000));
    stat.Signal(GetParam());
    const ToolResult result = stat.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(") frames 2 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("summary (0.000-"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" pair 1 -> 4 frames 1 requests 1 answers 1 median "), std::string::npos) << result.out;
}

TEST_P(StatSignalTest, ReadingStandardInputPrintsTheSummaryToo)
{
    // The last argument asks for a pipe as standard input, which \"-r -\" makes the program read
    // as a log.
    ToolProcess stat(kStat, {"-r", "-"}, {}, true);
    // The second entry ends the first two intervals; the pipe stays open.
    stat.WriteInput("(0.000000) frame " + Hex(Request(1, 4)) + "\n(2.000000) frame " + Hex(Answer(4, 1)) + "\n");
    // The three lines are the first interval, its pair 1 -> 4, and the second interval, which is
    // empty. The input is never closed before the signal, so the signal and not an end of file
    // must bring the summary.
    ASSERT_TRUE(stat.WaitForLines(3, 5000));
    stat.Signal(GetParam());
    const ToolResult result = stat.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("summary (0.000-2.000) frames 2 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" pair 1 -> 4 frames 1 requests 1 answers 1 median 2000.000 ms"), std::string::npos)
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, StatSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup");
});

// Finds the first place where the key stands, so for \"frames\" it is the total, which comes
// before the pairs. The 3 added to the key's length skips its two quotes and the colon. A missing
// key gives -1, which fails the comparisons with expected rates.
double JsonNumber(const std::string& text, const std::string& key)
{
    const auto at = text.find("\"" + key + "\":");
    return at == std::string::npos ? -1.0 : std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

TEST(StatProgram, TheDemoNodesScanWithinATenthOfWhatItSends)
{
    // One scan packet (NDB 5, EDM 4: 19 bytes on the line) every 100 ms
    // (docs/node.md), from the node (4) to the console (1).
    const ToolResult result = RunTool(kStat, {"--demo", "--duration", "3.05", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto summary = result.out.find("{\"summary\":true");
    ASSERT_NE(summary, std::string::npos) << result.out;
    const std::string text = result.out.substr(summary);
    // Ten frames of 19 bytes make 190 bytes a second. The load is a fraction here, not a
    // percentage: 1900 / 9600, about 0.198, with a tenth of that allowed either way.
    EXPECT_NEAR(JsonNumber(text, "frames_per_second"), 10.0, 1.0) << text;
    EXPECT_NEAR(JsonNumber(text, "bytes_per_second"), 190.0, 19.0) << text;
    EXPECT_NEAR(JsonNumber(text, "load"), 190.0 * 10 / 9600, 0.1 * 190.0 * 10 / 9600) << text;
    EXPECT_NE(text.find("{\"sad\":4,\"dad\":1,"), std::string::npos) << text;
    // Each whole interval on its own.
    std::istringstream lines(result.out);
    int whole = 0;
    for (std::string line; std::getline(lines, line);) {
        // Skips the summary and the short last interval, whose frame count cannot be near 10.
        if (line.find("\"summary\":false") == std::string::npos || JsonNumber(line, "end") - JsonNumber(line, "begin") < 0.99) {
            continue;
        }
        ++whole;
        EXPECT_NEAR(JsonNumber(line, "frames"), 10.0, 1.0) << line;
    }
    // Without this the loop would pass even if no whole interval had been printed.
    EXPECT_GE(whole, 2);
}

}  // namespace
}  // namespace telk::testing
