// telk-dump, telk-send and telk-replay as a script sees them: their output
// and exit status against a line whose far end the test plays with frames
// built by hand (tests/support/packets.h), and against telk-node.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "log_format.h"
#include "node_process.h"
#include "packets.h"
#include "pcapng_blocks.h"
#include "pseudo_terminal.h"
#include "tool_process.h"

namespace telk::testing {
namespace {

const std::string kBin = TELK_TOOLS_BIN;
const std::string kDump = kBin + "/telk-dump";
const std::string kSend = kBin + "/telk-send";
const std::string kReplay = kBin + "/telk-replay";
const std::string kSource = TELK_SOURCE_DIR;
// Each line's stamp is one more millisecond: output that compares byte for byte.
const std::vector<std::string> kSteppedClock = {"TELK_TEST_CLOCK_STEP_US=1000", "TZ=UTC"};

const Bytes kWorkedExample = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                              0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ScratchPath(const std::string& name)
{
    return ::testing::TempDir() + "/telk_tools_" + std::to_string(::getpid()) + "_" + name;
}

// Waits until the tool has the line open and has discarded what waited in
// it, so that nothing written from now on is lost.
void WaitUntilOpened(PseudoTerminal& line)
{
    for (int i = 0; i < 500; ++i) {
        pollfd probe{line.MasterFd(), POLLIN, 0};
        ::poll(&probe, 1, 0);
        if ((probe.revents & POLLHUP) == 0) break;
        ::usleep(10000);
    }
    line.WaitUntilClaimed();
}

// The far end's side of a line that a tool opens: until then the master
// reports a hang-up, which tells when the tool is there.
struct Line {
    PseudoTerminal terminal;
    Line()
    {
        // Opened and closed once, so that the master reports a hang-up until the tool opens it.
        ::close(::open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY));
    }
};

// --- telk-send

TEST(SendProgram, PutsTheWorkedExampleOnTheLine)
{
    Line line;
    const ToolResult result = RunTool(kSend, {"--device", line.terminal.SlavePath(), "4", "1", "128", "0", "0", "0", "0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(line.terminal.Read(1000), kWorkedExample);
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<Packet> answer;
    int status;
    std::string out;
};

class SendAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SendAnswerTest, PrintsTheAnswerAndExitsByItsAck)
{
    const AnswerCase& answer_case = GetParam();
    Line line;
    std::vector<std::string> arguments = {"--device", line.terminal.SlavePath(), "-t", "z"};
    arguments.insert(arguments.end(), answer_case.arguments.begin(), answer_case.arguments.end());
    ToolProcess send(kSend, arguments, kSteppedClock);
    WaitUntilOpened(line.terminal);
    Bytes request = line.terminal.Read(3000);
    for (int i = 0; i < 20 && (request.empty() || request.back() != 0x00 || request.size() < 3); ++i) {
        request = request + line.terminal.Read(100);
    }
    ASSERT_FALSE(request.empty());
    if (answer_case.answer) line.terminal.Write(Frame(*answer_case.answer));
    const ToolResult result = send.Finish();
    EXPECT_EQ(result.status, answer_case.status) << result.err;
    EXPECT_EQ(result.out, answer_case.out);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SendAnswerTest,
    ::testing::Values(
        AnswerCase{"Positive", {"--wait", "4", "1", "128", "0", "0", "0", "0"}, Answer(0, 1, {128, 0, 0, 0, 0}), 0,
                   "(0.000000) SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 1 DB 128 0 0 0 0\n"},
        AnswerCase{"Negative", {"--wait", "4", "1", "77", "1", "2", "3", "4"}, Answer(2, 1, {77, 1, 2, 3, 4}), 1,
                   "(0.000000) SAD 4 DAD 1 NDB 5 EDM 4 ACK 2 CMD 1 DB 77 1 2 3 4\n"},
        // ACK 3..255 are no positive answer either; ACK 1 asks for one and answers nothing.
        AnswerCase{"AckUndefined", {"--wait", "4", "1", "128"}, Answer(3, 1, {128}), 1,
                   "(0.000000) SAD 4 DAD 1 NDB 1 EDM 4 ACK 3 CMD 1 DB 128\n"},
        AnswerCase{"AckLargest", {"--wait", "4", "1", "128"}, Answer(255, 1, {128}), 1,
                   "(0.000000) SAD 4 DAD 1 NDB 1 EDM 4 ACK 255 CMD 1 DB 128\n"},
        AnswerCase{"AckOneIsNoAnswer", {"--wait=0.5", "4", "1", "128"}, Answer(1, 1, {128}), 3, ""},
        AnswerCase{"NoAnswer", {"--wait=0.3", "4", "1", "128"}, std::nullopt, 3, ""},
        // Packets from or to other stations, and a scan packet (CMD 0), are no answer.
        AnswerCase{"OtherSourceIgnored", {"--wait=0.5", "4", "1", "128"}, PacketWith(1, 5, 0, 1, {128}), 3, ""},
        AnswerCase{"OtherDestinationIgnored", {"--wait=0.5", "4", "1", "128"}, PacketWith(2, 4, 0, 1, {128}), 3, ""},
        AnswerCase{"ScanPacketIgnored", {"--wait=0.5", "4", "1", "128"}, PacketWith(1, 4, 0, 0, {128, 0, 0, 0, 0}), 3,
                   ""},
        AnswerCase{"ReadRow", {"--read-row", "2", "4"}, Answer(0, 1, {18, 7, 0, 255, 42}), 0, "7 0 255 42\n"},
        // A refused row goes to standard error: its values are not printed.
        AnswerCase{"ReadRowRefused", {"--read-row", "2", "4"}, Answer(2, 1, {18, 7, 0, 255, 42}), 1, ""},
        AnswerCase{"WriteRowHex", {"--write-row", "3", "0x10", "0xff", "0", "9", "4"}, Answer(0, 1, {147, 16, 255, 0, 9}),
                   0, "16 255 0 9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

class SendRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SendRefusalTest, NamesTheArgumentAndSendsNothing)
{
    Line line;
    std::vector<std::string> arguments = {"--device", line.terminal.SlavePath()};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const ToolResult result = RunTool(kSend, arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(Lines(result.err).at(0), std::string("telk-send: ") + GetParam().message);
    EXPECT_TRUE(line.terminal.Read(200).empty());
}

std::vector<std::string> ManyBytes(int count)
{
    std::vector<std::string> arguments = {"4", "1"};
    for (int i = 0; i < count; ++i) arguments.push_back("1");
    return arguments;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SendRefusalTest,
    ::testing::Values(RefusedCase{"DadTooLarge", {"70000", "1"}, "DAD \"70000\" is out of range 0..65535"},
                      RefusedCase{"DataByteTooLarge", {"4", "1", "1", "256"}, "data byte 2 \"256\" is out of range 0..255"},
                      RefusedCase{"TooManyDataBytes", ManyBytes(513), "513 data bytes are more than a packet holds (512)"},
                      RefusedCase{"AckTooLarge", {"--ack", "256", "4", "1"}, "--ack \"256\" is out of range 0..255"},
                      RefusedCase{"RowFour", {"--read-row", "4", "4"}, "--read-row \"4\" is out of range 0..3"},
                      RefusedCase{"MalformedNumber", {"4", "0x1g"}, "CMD \"0x1g\" is not a number (decimal, or hex with 0x)"},
                      RefusedCase{"BroadcastAsOwnAddress", {"--from", "65535", "4", "1"},
                                  "--from \"65535\" is out of range 0..65534"},
                      RefusedCase{"WriteRowShort", {"--write-row", "1", "2", "3"}, "--write-row needs a row and four values"},
                      RefusedCase{"CmdMissing", {"4"}, "CMD is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field at the largest value telk-send --help allows.
TEST(SendProgram, PutsThePacketWithTheMostDataOnTheLine)
{
    const Packet largest = MakePacket(65535, 65534, 512, kEdmCrc16, 255, 255);
    std::vector<std::string> arguments = {"--device", "", "--from", "65534", "--ack", "255", "65535", "255"};
    for (std::size_t index = 0; index < largest.count; ++index) arguments.push_back(std::to_string(largest.data[index]));
    Line line;
    arguments[1] = line.terminal.SlavePath();
    ToolProcess send(kSend, arguments);
    WaitUntilOpened(line.terminal);
    const Bytes expected = Frame(largest);
    Bytes written;
    for (int quiet = 0; quiet < 5 && written.size() < expected.size();) {
        const Bytes more = line.terminal.Read(200);
        quiet = more.empty() ? quiet + 1 : 0;
        written = written + more;
    }
    const ToolResult result = send.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(written, expected);
}

TEST(SendProgram, RefusesADeviceThatIsNoLineWithTheReason)
{
    const ToolResult result = RunTool(kSend, {"--device", "/dev/null", "4", "1"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "telk-send: Cannot use /dev/null: it is not a serial device\n");
}

// A network server that takes the connection (the system does, from its
// backlog) and never reads: what is sent piles up in front of it.
struct DeafServer {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    DeafServer()
    {
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no listening socket");
        }
        port = ntohs(address.sin_port);
    }
    ~DeafServer() { ::close(listener); }
    std::string Url() const { return "socket://127.0.0.1:" + std::to_string(port); }
};

// A packet of 512 data bytes, sent again and again with no pause.
std::vector<std::string> FloodArguments(const std::string& device)
{
    std::vector<std::string> arguments = {"--device", device, "--repeat", "0", "--interval", "0"};
    const std::vector<std::string> packet = ManyBytes(512);
    arguments.insert(arguments.end(), packet.begin(), packet.end());
    return arguments;
}

TEST(SendProgram, ASendCutShortSaysTheLinesOwnReasonOnce)
{
    DeafServer server;
    const ToolResult result = RunTool(kSend, FloodArguments(server.Url()), {}, 90000);
    EXPECT_EQ(result.status, 4);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1U) << result.err;
    EXPECT_EQ(lines[0].rfind("telk-send: not sent in full: ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find(" of 528 bytes written: Port 2 lost: 127.0.0.1:" + std::to_string(server.port) +
                            " does not take what is sent"),
              std::string::npos)
        << lines[0];
}

// Where telk-send is when the signal comes; every phase ends with the one
// status 5 and one line saying where it stopped.
enum class Phase { kBeforeTheLineOpens, kWhileWriting, kWaitingForTheAnswer, kBetweenRounds };

struct SignalPhase {
    const char* name;
    Phase phase;
    int signal;
    const char* said;
};

class SendSignalTest : public ::testing::TestWithParam<SignalPhase> {};

TEST_P(SendSignalTest, EndsWithTheOneStatusOfASignal)
{
    const SignalPhase& phase = GetParam();
    Line line;
    DeafServer server;
    std::unique_ptr<ToolProcess> send;
    const std::string pty = line.terminal.SlavePath();
    const auto request_seen = [&] {
        WaitUntilOpened(line.terminal);
        ASSERT_FALSE(line.terminal.Read(3000).empty());
    };
    switch (phase.phase) {
    case Phase::kBeforeTheLineOpens:
        send = std::make_unique<ToolProcess>(kSend, std::vector<std::string>{"--reconnect", "--device",
                                                                             "/nonexistent/telk-line", "4", "1"});
        ASSERT_TRUE(send->WaitForError("retrying every second", 10000));
        break;
    case Phase::kWhileWriting:
        // Each byte of a frame is its own write: the time goes there.
        send = std::make_unique<ToolProcess>(kSend, FloodArguments(server.Url()));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        break;
    case Phase::kWaitingForTheAnswer:
        send = std::make_unique<ToolProcess>(kSend, std::vector<std::string>{"--device", pty, "--wait=30", "4", "1"});
        request_seen();
        break;
    case Phase::kBetweenRounds:
        send = std::make_unique<ToolProcess>(
            kSend, std::vector<std::string>{"--device", pty, "--repeat", "3", "--interval", "30000", "4", "1"});
        {
            // The whole first request, opening and closing delimiter, then a
            // moment for the writer to leave the frame: a slow build is still
            // sending when only its first bytes have arrived.
            WaitUntilOpened(line.terminal);
            int delimiters = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (delimiters < 2 && std::chrono::steady_clock::now() < deadline) {
                for (const std::uint8_t byte : line.terminal.Read(100)) delimiters += byte == 0 ? 1 : 0;
            }
            ASSERT_EQ(delimiters, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        break;
    }
    send->Signal(phase.signal);
    const ToolResult result = send->Finish(10000);
    EXPECT_EQ(result.status, 5) << result.err;
    EXPECT_EQ(Lines(result.err).back().rfind(std::string("telk-send: stopped by ") + phase.said, 0), 0U)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SendSignalTest,
    ::testing::Values(SignalPhase{"BeforeTheLineOpens", Phase::kBeforeTheLineOpens, SIGINT, "SIGINT before the line opened"},
                      SignalPhase{"WhileWriting", Phase::kWhileWriting, SIGTERM, "SIGTERM while sending"},
                      SignalPhase{"WaitingForTheAnswer", Phase::kWaitingForTheAnswer, SIGHUP,
                                  "SIGHUP before the answer from 4 came"},
                      SignalPhase{"BetweenRounds", Phase::kBetweenRounds, SIGTERM, "SIGTERM between rounds"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- telk-dump

// A frame whose check fails, its framing intact.
Bytes WithCorruptCheck(const Packet& packet)
{
    Bytes content = Content(packet);
    content.back() ^= 0x01;
    return Stuff(content);
}

// Frames from several stations to several others, a rejected one among them.
Bytes FilterTraffic()
{
    return Frame(PacketWith(1, 4, 0, 0, {10})) + Frame(PacketWith(1, 5, 0, 1, {11})) +
           Frame(PacketWith(2, 4, 0, 1, {12})) + WithCorruptCheck(PacketWith(1, 4, 0, 0, {13})) +
           Frame(PacketWith(65535, 7, 0, 0, {14})) + Frame(PacketWith(3, 6, 1, 255, {15})) +
           Frame(PacketWith(1, 8, 0, 0, {}));
}

struct FilterCase {
    const char* name;
    std::vector<std::string> filters;
    std::vector<int> first_bytes;  // DB(1) of the frames shown, 13 for the rejected one, -1 without data
};

class DumpFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DumpFilterTest, ShowsTheFramesThatPassAndTheRejectedOnesUnlessHidden)
{
    Line line;
    std::vector<std::string> arguments = {"--device", line.terminal.SlavePath(), "--timeout", "0.5"};
    arguments.insert(arguments.end(), GetParam().filters.begin(), GetParam().filters.end());
    ToolProcess dump(kDump, arguments);
    WaitUntilOpened(line.terminal);
    line.terminal.Write(FilterTraffic());
    const ToolResult result = dump.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<int> shown;
    for (const std::string& text : Lines(result.out)) {
        const auto data = text.find(" DB ");
        shown.push_back(text.find("REJECTED (bad check)") != std::string::npos ? 13
                        : data == std::string::npos                          ? -1
                                                                             : std::stoi(text.substr(data + 4)));
    }
    EXPECT_EQ(shown, GetParam().first_bytes) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DumpFilterTest,
    ::testing::Values(FilterCase{"None", {}, {10, 11, 12, 13, 14, 15, -1}},
                      FilterCase{"OneSource", {"--sad", "4"}, {10, 12, 13}},
                      FilterCase{"SourceList", {"--sad", "5,7"}, {11, 13, 14}},
                      FilterCase{"SourceRange", {"--sad", "5-6"}, {11, 13, 15}},
                      FilterCase{"Broadcast", {"--dad", "0xffff"}, {13, 14}},
                      FilterCase{"DestinationRange", {"--dad", "2-3"}, {12, 13, 15}},
                      // 65535's low byte is no address of its own.
                      FilterCase{"LowByteOfBroadcast", {"--dad", "255"}, {13}},
                      FilterCase{"Command", {"--cmd", "1"}, {11, 12, 13}},
                      FilterCase{"CommandList", {"--cmd", "0,255"}, {10, 13, 14, 15, -1}},
                      FilterCase{"Combined", {"--sad", "4-5", "--dad", "1", "--cmd", "1"}, {11, 13}},
                      FilterCase{"NoneMatch", {"--sad", "9"}, {13}},
                      FilterCase{"EverySourceBut", {"--sad", "^4"}, {11, 13, 14, 15, -1}},
                      FilterCase{"EveryDestinationButTwo", {"--dad", "^1,65535"}, {12, 13, 15}},
                      // DB(1), the command byte; a frame without data has none.
                      FilterCase{"DataCommandRange", {"--command", "11-14"}, {11, 12, 13, 14}},
                      FilterCase{"EveryDataCommandBut", {"--command", "^10"}, {11, 12, 13, 14, 15}},
                      FilterCase{"HeaderAndDataCommand", {"--cmd", "1", "--command", "^12"}, {11, 13}},
                      FilterCase{"RejectedHidden", {"--no-rejected"}, {10, 11, 12, 14, 15, -1}},
                      FilterCase{"RejectedHiddenNoneMatch", {"--no-rejected", "--sad", "9"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A busy line of other stations: bytes keep coming, but no frame from 4
// after the first. What the dump did while the line was busy.
ToolResult RunOnABusyLine(const std::vector<std::string>& options, int busy_steps)
{
    Line line;
    std::vector<std::string> arguments = {"--device", line.terminal.SlavePath(), "--sad", "4"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ToolProcess dump(kDump, arguments);
    WaitUntilOpened(line.terminal);
    line.terminal.Write(Frame(PacketWith(1, 4, 0, 1, {16})));
    ToolResult result;
    for (int step = 0; step < busy_steps; ++step) {
        line.terminal.Write(Frame(PacketWith(1, 5, 0, 1, {17})));
        result = dump.Finish(100);
        if (result.status != -1) return result;
    }
    // Still running while the line was busy: status -1.
    return result;
}

TEST(DumpProgram, IdleEndsTheDumpWhenNoFrameThatPassesComes)
{
    // 4 s of traffic from station 5; idle after 0.5 s without a frame from 4.
    const ToolResult idle = RunOnABusyLine({"--idle", "0.5", "-n", "2"}, 40);
    // Before the second frame: the status of a time-out.
    EXPECT_EQ(idle.status, 3) << idle.err;
    EXPECT_EQ(Lines(idle.out).size(), 1U) << idle.out;
    EXPECT_NE(idle.out.find(" SAD 4 "), std::string::npos) << idle.out;
}

// --timeout counts from the last byte, whatever the filters drop: a busy
// line keeps it from ending.
TEST(DumpProgram, TimeoutCountsFromTheLastByteWhateverTheFiltersDrop)
{
    // 1.5 s of traffic, then quiet: the dump ends only after the last byte.
    Line line;
    ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), "--sad", "4", "--timeout", "0.5"});
    WaitUntilOpened(line.terminal);
    for (int step = 0; step < 15; ++step) {
        line.terminal.Write(Frame(PacketWith(1, 5, 0, 1, {17})));
        ASSERT_EQ(dump.Finish(100).status, -1) << "ended while bytes came, step " << step;
    }
    const ToolResult result = dump.Finish(5000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(DumpProgram, GoldenOutputAgainstTheSimulatedNode)
{
    // Scan packets every 10 ms from start-up, every third one with a bad check.
    struct Golden {
        std::vector<std::string> options;
        const char* file;
    };
    for (const Golden& golden : {Golden{{"-t", "z"}, "scan-zero.txt"}, Golden{{"--json", "-t", "d"}, "scan-delta.json"},
                                 Golden{{"-t", "A"}, "scan-date.txt"}}) {
        NodeProcess node({"--scan-on-open", "1", "--scan-period", "10", "--no-pacing", "--corrupt-every", "3"});
        const std::string log = ScratchPath(std::string(golden.file) + ".log");
        std::vector<std::string> arguments = {"--device", node.TerminalPath().toStdString(), "-n", "6", "-l", log};
        arguments.insert(arguments.end(), golden.options.begin(), golden.options.end());
        const ToolResult result = RunTool(kDump, arguments, kSteppedClock);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, ReadFile(kSource + "/tests/tools/golden/" + golden.file)) << golden.file;
        EXPECT_EQ(ReadFile(log), ReadFile(kSource + "/tests/tools/golden/" + golden.file + ".log")) << golden.file;
        std::remove(log.c_str());
    }
}

TEST(DumpProgram, JsonLinesReadByPython)
{
    NodeProcess node({"--scan-on-open", "1", "--scan-period", "10", "--no-pacing", "--corrupt-every", "2"});
    const ToolResult dump = RunTool(kDump, {"--device", node.TerminalPath().toStdString(), "-n", "3", "--json"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string path = ScratchPath("lines.json");
    std::ofstream(path) << dump.out;
    // The frames' fields, and each frame's bytes decoded again by Python.
    const std::string script =
        "import json,sys\n"
        "for line in open(sys.argv[1]):\n"
        "    o = json.loads(line)\n"
        "    if o['kind'] == 'frame':\n"
        "        print(o['sad'], o['dad'], o['ndb'], o['edm'], o['ack'], o['cmd'], o['db'], len(bytes.fromhex(o['bytes'])))\n"
        "    else:\n"
        "        print(o['reason'], len(bytes.fromhex(o['bytes'])))\n";
    const ToolResult python = RunTool("/usr/bin/python3", {"-c", script, path});
    std::remove(path.c_str());
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out,
              "4 1 5 4 0 0 [0, 0, 0, 0, 0] 19\n"
              "bad check 19\n"
              "4 1 5 4 0 0 [2, 0, 0, 0, 0] 19\n"
              "bad check 19\n"
              "4 1 5 4 0 0 [4, 0, 0, 0, 0] 19\n");
}

TEST(DumpProgram, BurstOfAHundredThousandFramesNothingLostNorReordered)
{
    constexpr std::uint32_t kFrames = 100'000;
    Line line;
    ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), "-n", std::to_string(kFrames), "-t", "z"});
    WaitUntilOpened(line.terminal);
    Bytes burst;
    for (std::uint32_t number = 0; number < kFrames; ++number) {
        burst = burst + Frame(PacketWith(1, 4, 0, 0,
                                         {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                          static_cast<std::uint8_t>(number >> 16), 0, 0}));
        // Written in pieces, reading the output meanwhile, as a line would bring them.
        if (burst.size() > 64 * 1024 || number + 1 == kFrames) {
            std::size_t done = 0;
            while (done < burst.size()) {
                const ssize_t written = ::write(line.terminal.MasterFd(), burst.data() + done, burst.size() - done);
                if (written > 0) done += static_cast<std::size_t>(written);
                dump.Collect(written > 0 ? 0 : 5);
            }
            burst.clear();
        }
    }
    const ToolResult result = dump.Finish(120000);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), kFrames);
    std::uint32_t expected = 0;
    for (const std::string& text : lines) {
        const auto data = text.find(" DB ");
        ASSERT_NE(data, std::string::npos) << text;
        unsigned b0 = 0, b1 = 0, b2 = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + data, " DB %u %u %u", &b0, &b1, &b2), 3) << text;
        ASSERT_EQ(b0 | (b1 << 8) | (b2 << 16), expected) << text;
        ++expected;
    }
}

TEST(DumpProgram, EndsAtOnceWhenTheReaderOfItsOutputGoes)
{
    Line line;
    // Without a frame after the first, only noticing the closed pipe ends it.
    const std::string script = "set -o pipefail; \"$0\" --device \"$1\" | head -n 1";
    ToolProcess pipeline("/bin/bash", {"-c", script, kDump, line.terminal.SlavePath()});
    WaitUntilOpened(line.terminal);
    line.terminal.Write(kWorkedExample);
    const ToolResult result = pipeline.Finish(10000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("SAD 1 DAD 4 NDB 5 EDM 4 ACK 1 CMD 1 DB 128 0 0 0 0"), std::string::npos);
}

class DumpSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(DumpSignalTest, EndsCleanlyReportingTheFrameStillArriving)
{
    Line line;
    ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), "-t", "z"}, kSteppedClock);
    WaitUntilOpened(line.terminal);
    line.terminal.Write(kWorkedExample + Bytes{0x00, 0x02, 0x04});
    ASSERT_TRUE(dump.WaitForLines(1, 5000));
    dump.Signal(GetParam());
    const ToolResult result = dump.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "(0.000000) SAD 1 DAD 4 NDB 5 EDM 4 ACK 1 CMD 1 DB 128 0 0 0 0\n"
              "(0.001000) REJECTED (incomplete frame) 00 02 04\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, DumpSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// --- telk-dump's outputs: never a wait on a reader, never a cut line

TEST(DumpProgram, StandardOutputErrorNamesItAndFails)
{
    Line line;
    ToolProcess shell("/bin/bash", {"-c", "exec \"$0\" --device \"$1\" -n 1 > /dev/full", kDump,
                                    line.terminal.SlavePath()});
    WaitUntilOpened(line.terminal);
    line.terminal.Write(kWorkedExample);
    const ToolResult result = shell.Finish(10000);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "telk-dump: cannot write standard output: No space left on device\n");
}

// The answer telk-send waited for cannot be printed: a failure, named.
TEST(SendProgram, AnswerIntoAFullOutputNamesItAndFails)
{
    Line line;
    ToolProcess shell("/bin/bash", {"-c", "exec \"$0\" --device \"$1\" --wait 4 1 128 > /dev/full", kSend,
                                    line.terminal.SlavePath()});
    WaitUntilOpened(line.terminal);
    ASSERT_FALSE(line.terminal.Read(3000).empty());
    line.terminal.Write(Frame(Answer(0, 1, {128})));
    const ToolResult result = shell.Finish(10000);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "telk-send: cannot write standard output: No space left on device\n");
}

// A full disk, as a file size limit or as a small tmpfs where the test may
// mount one: what telk-dump wrote before it stays whole, the failure is
// named once and the status says so.
struct FullDiskCase {
    const char* name;
    const char* redirection;  // the dump's output into FILE
    const char* message;      // how standard error begins
};

enum class FullDisk { kSizeLimit, kSmallTmpfs };

class DumpFullDiskTest : public ::testing::TestWithParam<std::tuple<FullDiskCase, FullDisk>> {
protected:
    void TearDown() override
    {
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
        if (!mounted_.empty()) ::rmdir(mounted_.c_str());
    }

    // A folder on a tmpfs of four kibibytes; empty where none may be mounted.
    std::string MountSmallTmpfs(const std::string& folder)
    {
        if (::geteuid() != 0 || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) return {};
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0) {
            ::rmdir(folder.c_str());
            return {};
        }
        mounted_ = folder;
        return folder;
    }

    std::string mounted_;
};

TEST_P(DumpFullDiskTest, FileThatRemainsIsWholeAndTheFailureNamed)
{
    const auto& [disk, full] = GetParam();
    std::string file = ScratchPath(std::string("full_") + disk.name);
    std::string limit = "ulimit -f 4; ";
    std::string reason = std::strerror(EFBIG);
    if (full == FullDisk::kSmallTmpfs) {
        const std::string folder = MountSmallTmpfs(file + ".tmpfs");
        if (folder.empty()) GTEST_SKIP() << "no tmpfs may be mounted here";
        file = folder + "/out";
        limit.clear();
        reason = std::strerror(ENOSPC);
    }
    std::remove(file.c_str());
    Line line;
    // No signal when the limit is reached: the write fails.
    ToolProcess shell("/bin/bash", {"-c", "trap '' XFSZ; " + limit + "exec \"$0\" --device \"$1\" -n 300 " +
                                              disk.redirection + " \"$2\"",
                                    kDump, line.terminal.SlavePath(), file});
    WaitUntilOpened(line.terminal);
    for (int frame = 0; frame < 300; ++frame) line.terminal.Write(kWorkedExample);
    const ToolResult result = shell.Finish(20000);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind(disk.message, 0), 0U) << result.err;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_GT(written.size(), 2000U);
    EXPECT_LE(written.size(), 4096U);
    if (std::string(disk.redirection) == "-w") {
        const auto blocks = telk::testing::ReadPcapngBlocks(written);
        ASSERT_TRUE(blocks.has_value()) << "a cut block";
        EXPECT_GT(blocks->packets, 10U);
        if (::access("/usr/bin/tshark", X_OK) == 0) {
            EXPECT_EQ(std::system(("/usr/bin/tshark -r '" + file + "' > /dev/null 2>&1").c_str()), 0);
        }
    } else if (std::string(disk.redirection) == ">") {
        // The dump's own lines, each whole.
        ASSERT_EQ(written.back(), '\n');
        const std::vector<std::string> lines = Lines(written);
        EXPECT_GT(lines.size(), 10U);
        const std::string worked_example = ") SAD 1 DAD 4 NDB 5 EDM 4 ACK 1 CMD 1 DB 128 0 0 0 0";
        for (const std::string& shown : lines) {
            EXPECT_TRUE(shown.front() == '(' && shown.size() > worked_example.size() &&
                        shown.compare(shown.size() - worked_example.size(), worked_example.size(), worked_example) == 0)
                << shown;
        }
    } else {
        const telk::capture::ParsedLog log = telk::capture::ParseLog(written);
        EXPECT_FALSE(log.error.has_value()) << log.error->line << ": " << log.error->reason;
        EXPECT_GT(log.entries.size(), 10U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DumpFullDiskTest,
    ::testing::Combine(::testing::Values(FullDiskCase{"Capture", "-w", "telk-dump: cannot write the capture"},
                                         FullDiskCase{"Log", "-l", "telk-dump: cannot write the log"},
                                         FullDiskCase{"StandardOutput", ">", "telk-dump: cannot write standard output: "}),
                       ::testing::Values(FullDisk::kSizeLimit, FullDisk::kSmallTmpfs)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == FullDisk::kSizeLimit ? "_SizeLimit" : "_SmallTmpfs");
    });

struct FifoCase {
    const char* name;
    const char* option;  // the writer that goes to the FIFO
    bool reader;         // a reader that opens it and never reads
    int signal;
};

class DumpFifoTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(DumpFifoTest, KeepsReadingTheLineAndEndsOnTheSignal)
{
    const FifoCase& fifo_case = GetParam();
    const std::string fifo = ScratchPath(std::string("fifo_") + fifo_case.name);
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Line line;
    ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), fifo_case.option, fifo});
    const int reader = fifo_case.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    WaitUntilOpened(line.terminal);
    // Far more than a pipe holds, in pcapng and in the log.
    constexpr std::size_t kFrames = 3000;
    for (std::size_t sent = 0; sent < kFrames; sent += 100) {
        Bytes burst;
        for (int i = 0; i < 100; ++i) burst.insert(burst.end(), kWorkedExample.begin(), kWorkedExample.end());
        line.terminal.Write(burst);
        dump.Collect(0);
    }
    EXPECT_TRUE(dump.WaitForLines(kFrames, 20000)) << "the dump stopped reading the line";
    dump.Signal(fifo_case.signal);
    const ToolResult result = dump.Finish(5000);
    EXPECT_EQ(result.status, 0) << result.err;
    if (reader >= 0) ::close(reader);
    ::unlink(fifo.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, DumpFifoTest,
    ::testing::Values(FifoCase{"CaptureNoReader", "-w", false, SIGTERM}, FifoCase{"CaptureStoppedReader", "-w", true, SIGINT},
                      FifoCase{"LogNoReader", "-l", false, SIGHUP}, FifoCase{"LogStoppedReader", "-l", true, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DumpProgram, StoppedReaderOfStandardOutputLeavesTheLogWhole)
{
    const std::string log = ScratchPath("stopped_stdout.log");
    Line line;
    // Its standard output is not read until the end: the pipe fills while
    // the log goes on.
    ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), "-l", log});
    WaitUntilOpened(line.terminal);
    constexpr int kFrames = 3000;
    Bytes burst;
    for (int i = 0; i < 100; ++i) burst.insert(burst.end(), kWorkedExample.begin(), kWorkedExample.end());
    for (int sent = 0; sent < kFrames; sent += 100) line.terminal.Write(burst);
    std::size_t entries = 0;
    for (int i = 0; i < 500 && entries < kFrames; ++i) {
        ::usleep(20000);
        entries = capture::ParseLog(ReadFile(log)).entries.size();
    }
    EXPECT_EQ(entries, static_cast<std::size_t>(kFrames));
    dump.Signal(SIGTERM);
    const ToolResult result = dump.Finish(5000);
    EXPECT_EQ(result.status, 0) << result.err;
    ::unlink(log.c_str());
}

TEST(DumpProgram, FullDiskLeavesALogOfWholeLinesThatNamesTheFile)
{
    const std::string log = ScratchPath("full.log");
    Line line;
    // A file size limit stands for the full disk, for any user.
    ToolProcess shell("/bin/bash", {"-c", "ulimit -f 2; trap '' XFSZ; exec \"$0\" --device \"$1\" -l \"$2\" -n 100",
                                    kDump, line.terminal.SlavePath(), log});
    WaitUntilOpened(line.terminal);
    Bytes burst;
    for (int i = 0; i < 100; ++i) burst.insert(burst.end(), kWorkedExample.begin(), kWorkedExample.end());
    line.terminal.Write(burst);
    const ToolResult result = shell.Finish(10000);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("telk-dump: cannot write the log " + log + ": File too large\n"), std::string::npos)
        << result.err;
    const std::string text = ReadFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const capture::ParsedLog parsed = capture::ParseLog(text);
    EXPECT_FALSE(parsed.error) << parsed.error->reason;
    EXPECT_GT(parsed.entries.size(), 0U);
    EXPECT_LT(parsed.entries.size(), 100U);
    ::unlink(log.c_str());
}

TEST(DumpProgram, ExitStatusWhenTheLineStaysQuietBeforeTheCount)
{
    Line line;
    ToolProcess dump(kDump, {"--device", line.terminal.SlavePath(), "-n", "2", "--timeout", "0.3"});
    WaitUntilOpened(line.terminal);
    line.terminal.Write(kWorkedExample);
    const ToolResult result = dump.Finish();
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(Lines(result.out).size(), 1U);
}

TEST(DumpProgram, RefusesABadCommandLine)
{
    const ToolResult unknown = RunTool(kDump, {"--frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "telk-dump: unknown option: --frobnicate\nTry 'telk-dump --help'.\n");
    const ToolResult both = RunTool(kDump, {"--demo", "--device", "/dev/ttyUSB0"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(Lines(both.err).at(0), "telk-dump: --demo and --device cannot be used together");
    const ToolResult one_output = RunTool(kDump, {"-l", "-", "-w", "-"});
    EXPECT_EQ(one_output.status, 2);
    EXPECT_EQ(Lines(one_output.err).at(0), "telk-dump: -l - and -w - cannot be used together");
    const ToolResult mode = RunTool(kDump, {"-t", "x"});
    EXPECT_EQ(mode.status, 2);
    EXPECT_EQ(Lines(mode.err).at(0), "telk-dump: --time \"x\" is not allowed: use a, A, d or z");
}

// --- telk-replay

TEST(ReplayProgram, MalformedLineReportedByNumberAndNothingSent)
{
    Line line;
    const std::string log = ScratchPath("malformed.log");
    std::ofstream(log) << "# telk-dump log\n(0.000000) frame 00020402010205050401018001010103B64500\n(0.010000) frame 0002zz\n";
    const ToolResult result = RunTool(kReplay, {"--device", line.terminal.SlavePath(), log});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "telk-replay: " + log + ":3: \"zz\" is not a hex byte (column 22)\n");
    EXPECT_TRUE(line.terminal.Read(200).empty());
    // A line tagged as a frame must be one, as the library reads it.
    std::ofstream(log) << "(0.000000) frame 00020402010205050401018001010103B64600\n";
    const ToolResult not_frame = RunTool(kReplay, {"--device", line.terminal.SlavePath(), log});
    EXPECT_EQ(not_frame.status, 1);
    EXPECT_EQ(not_frame.err, "telk-replay: " + log + ":1: tagged as a frame, but its bytes are no valid frame\n");
    EXPECT_TRUE(line.terminal.Read(200).empty());
    std::remove(log.c_str());
}

// What telk-dump logged from the node goes back onto a line byte for byte,
// and a second dump of that line shows the same frames in the same order.
TEST(ReplayProgram, DumpReplayDumpGivesTheSameFrames)
{
    const std::string log = ScratchPath("replayed.log");
    std::string first;
    {
        NodeProcess node({"--scan-on-open", "1", "--scan-period", "5", "--no-pacing", "--corrupt-every", "4",
                          "--noise", "3"});
        const ToolResult dump =
            RunTool(kDump, {"--device", node.TerminalPath().toStdString(), "-n", "20", "-t", "d", "-l", log});
        ASSERT_EQ(dump.status, 0) << dump.err;
        first = dump.out;
    }
    // The log read with its own grammar: the bytes the replay must write.
    const capture::ParsedLog parsed = capture::ParseLog(ReadFile(log));
    ASSERT_FALSE(parsed.error);
    Bytes logged;
    for (const capture::LogEntry& entry : parsed.entries) logged = logged + entry.bytes;

    Line replay_line;
    Line dump_line;
    // Ends as the first did, after the twentieth frame; the time-out only
    // keeps a broken replay from hanging the test.
    ToolProcess second(kDump, {"--device", dump_line.terminal.SlavePath(), "-n", "20", "-t", "d", "--timeout", "30"});
    WaitUntilOpened(dump_line.terminal);
    ToolProcess replay(kReplay, {"--device", replay_line.terminal.SlavePath(), "--fast", log});
    WaitUntilOpened(replay_line.terminal);
    Bytes written;
    for (int quiet = 0; quiet < 10;) {
        const Bytes got = replay_line.terminal.Read(100);
        quiet = got.empty() ? quiet + 1 : 0;
        written = written + got;
        dump_line.terminal.Write(got);
    }
    EXPECT_EQ(replay.Finish().status, 0);
    EXPECT_EQ(written, logged);
    const ToolResult again = second.Finish();
    ASSERT_EQ(again.status, 0) << again.err;
    // Everything after the time stamps is the same.
    const auto without_stamps = [](const std::string& text) {
        std::string out;
        for (const std::string& line : Lines(text)) out += line.substr(line.find(')') + 1) + "\n";
        return out;
    };
    EXPECT_EQ(without_stamps(again.out), without_stamps(first));
    std::remove(log.c_str());
}

// Reads count bytes that a tool writes onto the line, or what came before
// three quiet seconds: a frame goes out byte by byte, so a read may see
// part of it.
Bytes ReadBytes(PseudoTerminal& terminal, std::size_t count)
{
    Bytes bytes;
    while (bytes.size() < count) {
        const Bytes more = terminal.Read(3000);
        if (more.empty()) break;
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

TEST(ReplayProgram, KeepsTheSpacingOfTheLog)
{
    Line line;
    const std::string log = ScratchPath("spacing.log");
    std::ofstream(log) << "(+0.000000) frame 00020402010205050401018001010103B64500\n"
                          "(+0.300000) frame 00020402010205050401018001010103B64500\n";
    ToolProcess replay(kReplay, {"--device", line.terminal.SlavePath(), "--speed", "0.5", log});
    WaitUntilOpened(line.terminal);
    const auto read_frame = [&] { return ReadBytes(line.terminal, kWorkedExample.size()); };
    EXPECT_EQ(read_frame(), kWorkedExample);
    // Half as fast: the second frame 0.6 s after the first, not before 0.5 s.
    EXPECT_TRUE(line.terminal.Read(450).empty());
    EXPECT_EQ(read_frame(), kWorkedExample);
    EXPECT_EQ(replay.Finish().status, 0);
    std::remove(log.c_str());
}

// Reads what a tool writes onto the line until it stays quiet.
Bytes ReadUntilQuiet(PseudoTerminal& terminal)
{
    Bytes written;
    for (int quiet = 0; quiet < 5;) {
        const Bytes got = terminal.Read(100);
        quiet = got.empty() ? quiet + 1 : 0;
        written = written + got;
    }
    return written;
}

const std::string kWorkedExampleEntry = "frame 00020402010205050401018001010103B64500";

struct EndedLog {
    const char* name;
    std::string text;
    int status;
    std::string said;  // after "telk-replay: FILE:"
    int frames_played;
};

class ReplayEndTest : public ::testing::TestWithParam<EndedLog> {};

// A writer that stopped inside its last line (a kill, a crash, a full
// disk) leaves a log that plays up to that line; a malformed line before
// the end still keeps the whole file off the line.
TEST_P(ReplayEndTest, PlaysUpToACutLastLineOnly)
{
    const EndedLog& ended = GetParam();
    Line line;
    const std::string log = ScratchPath(std::string(ended.name) + ".log");
    std::ofstream(log, std::ios::binary) << ended.text;
    const ToolResult result = RunTool(kReplay, {"--device", line.terminal.SlavePath(), "--fast", log});
    // What the replay wrote waits in the line.
    Bytes expected;
    for (int i = 0; i < ended.frames_played; ++i) expected = expected + kWorkedExample;
    EXPECT_EQ(ReadUntilQuiet(line.terminal), expected);
    EXPECT_EQ(result.status, ended.status);
    EXPECT_EQ(result.err, ended.said.empty() ? "" : "telk-replay: " + log + ":" + ended.said + "\n");
    std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReplayEndTest,
    ::testing::Values(
        EndedLog{"CutInTheBytes", "(0.000000) " + kWorkedExampleEntry + "\n(0.010000) frame 0002", 0,
                 "2: the last line was cut short (tagged as a frame, but its bytes are no valid frame); the lines "
                 "before it are played",
                 1},
        EndedLog{"CutInTheStamp", "(0.000000) " + kWorkedExampleEntry + "\n(0.0", 0,
                 "2: the last line was cut short (the time stamp has no closing parenthesis); the lines before it "
                 "are played",
                 1},
        EndedLog{"ZeroedTail", "(0.000000) " + kWorkedExampleEntry + "\n" + std::string(4, '\0'), 0,
                 "2: the last line was cut short (a control character (0x00) in column 1); the lines before it are "
                 "played",
                 1},
        EndedLog{"WholeWithoutTheLastEnd", "(0.000000) " + kWorkedExampleEntry + "\n(0.010000) " + kWorkedExampleEntry,
                 0, "", 2},
        EndedLog{"MalformedBeforeTheEnd",
                 "(0.000000) " + kWorkedExampleEntry + "\n(0.010000) frame 0002\n(0.020000) " + kWorkedExampleEntry + "\n",
                 1, "2: tagged as a frame, but its bytes are no valid frame", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A log from a pipe goes out line by line as it comes, each line checked
// first: a malformed one ends the replay there, with its number.
TEST(ReplayProgram, PlaysStandardInputAsItArrives)
{
    Line line;
    ToolProcess replay(kReplay, {"--device", line.terminal.SlavePath(), "--fast", "-"}, {}, true);
    WaitUntilOpened(line.terminal);
    replay.WriteInput("(0.000000) " + kWorkedExampleEntry + "\n");
    EXPECT_EQ(ReadUntilQuiet(line.terminal), kWorkedExample);
    replay.WriteInput("(0.020000) frame 0002zz\n(0.030000) " + kWorkedExampleEntry + "\n");
    const ToolResult result = replay.Finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "telk-replay: standard input:2: \"zz\" is not a hex byte (column 22)\n");
    EXPECT_TRUE(line.terminal.Read(200).empty());
}

TEST(ReplayProgram, WaitingForStandardInputEndsOnASignal)
{
    Line line;
    // No FILE: standard input, as with "-".
    ToolProcess replay(kReplay, {"--device", line.terminal.SlavePath()}, {}, true);
    WaitUntilOpened(line.terminal);
    replay.WriteInput("(0.000000) " + kWorkedExampleEntry + "\n");
    EXPECT_EQ(ReadUntilQuiet(line.terminal), kWorkedExample);
    replay.Signal(SIGTERM);
    const ToolResult result = replay.Finish(5000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Waiting for the next line of a pipe, the replay still sees its line go.
TEST(ReplayProgram, ALineLostWhileWaitingForStandardInputEndsIt)
{
    Line line;
    // The replay must not hold the far end open as well.
    ::fcntl(line.terminal.MasterFd(), F_SETFD, FD_CLOEXEC);
    ToolProcess replay(kReplay, {"--device", line.terminal.SlavePath(), "-"}, {}, true);
    WaitUntilOpened(line.terminal);
    replay.WriteInput("(0.000000) " + kWorkedExampleEntry + "\n");
    EXPECT_EQ(ReadUntilQuiet(line.terminal), kWorkedExample);
    line.terminal.CloseMaster();
    const ToolResult result = replay.Finish(5000);
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_EQ(result.err.rfind("telk-replay: Port 2 lost: ", 0), 0U) << result.err;
}

TEST(ReplayProgram, StandardInputIsPlayedOnce)
{
    const ToolResult looped = RunTool(kReplay, {"--loop", "2", "-"});
    EXPECT_EQ(looped.status, 2);
    EXPECT_EQ(Lines(looped.err).at(0), "telk-replay: --loop needs a FILE: standard input is played once");
}


// A frame the filters leave out keeps its time: the next one played waits
// for both gaps, as it came on the logged line.
TEST(ReplayProgram, FramesLeftOutByTheFiltersKeepTheSpacingOfTheOthers)
{
    const Bytes kept = Frame(PacketWith(1, 4, 1, 1, {128, 0, 0, 0, 0}));
    // From station 260, whose low byte is 4.
    const Bytes left_out = Frame(PacketWith(1, 260, 1, 1, {128, 0, 0, 0, 0}));
    Line line;
    const std::string log = ScratchPath("filtered-spacing.log");
    // A rejected chunk has no fields to filter on: it is played.
    const Bytes rejected = WithCorruptCheck(PacketWith(1, 260, 1, 1, {128, 0, 0, 0, 0}));
    std::ofstream(log) << "(+0.000000) frame " << Hex(kept) << "\n(+0.300000) frame " << Hex(left_out)
                       << "\n(+0.300000) frame " << Hex(kept) << "\n(+0.000000) bad-check " << Hex(rejected) << "\n";
    ToolProcess replay(kReplay, {"--device", line.terminal.SlavePath(), "--sad", "4", log});
    WaitUntilOpened(line.terminal);
    const auto read_bytes = [&](std::size_t count) { return ReadBytes(line.terminal, count); };
    EXPECT_EQ(read_bytes(kept.size()), kept);
    // The second frame played 0.6 s after the first, not 0.3 s.
    EXPECT_TRUE(line.terminal.Read(450).empty());
    EXPECT_EQ(read_bytes(kept.size() + rejected.size()), kept + rejected);
    EXPECT_EQ(replay.Finish().status, 0);
    EXPECT_TRUE(line.terminal.Read(200).empty());
    std::remove(log.c_str());
}

// A live line logged to standard output and played onto another: every
// chunk's bytes arrive on the second line as they came on the first.
TEST(StreamProgram, DumpToStandardOutputReplaysOntoAnotherLine)
{
    Line source;
    Line target;
    ToolProcess pipeline("/bin/sh", {"-c", "\"$0\" --device \"$1\" -n 3 -l - | \"$2\" --device \"$3\" -", kDump,
                                     source.terminal.SlavePath(), kReplay, target.terminal.SlavePath()});
    WaitUntilOpened(source.terminal);
    WaitUntilOpened(target.terminal);
    const Bytes traffic = Frame(PacketWith(1, 4, 0, 1, {16, 2})) + WithCorruptCheck(PacketWith(1, 4, 0, 0, {13})) +
                          Frame(PacketWith(4, 1, 0, 1, {17})) + Frame(PacketWith(65535, 1, 0, 0, {}));
    source.terminal.Write(traffic);
    Bytes arrived;
    for (int quiet = 0; quiet < 20 && arrived.size() < traffic.size();) {
        const Bytes got = target.terminal.Read(100);
        quiet = got.empty() ? quiet + 1 : 0;
        arrived = arrived + got;
    }
    EXPECT_EQ(arrived, traffic);
    const ToolResult result = pipeline.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(target.terminal.Read(200).empty());
}

std::string Hex(const Bytes& bytes, const char* between)
{
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += between;
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// What -v prints, after each line's time stamp: telk-dump's words.
std::vector<std::string> WithoutStamps(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text)) {
        EXPECT_EQ(line.front(), '(') << line;
        lines.push_back(line.substr(line.find(')') + 1));
    }
    return lines;
}

struct ReplayPlayCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<int> played;  // the log's entries that go out, in order
    std::vector<std::string> printed;  // with -v
};

class ReplayPlayTest : public ::testing::TestWithParam<ReplayPlayCase> {};

// The entries of one log, filtered, counted and printed as they go out.
TEST_P(ReplayPlayTest, PlaysAndPrintsTheChunksChosen)
{
    const std::vector<Bytes> entries = {Frame(PacketWith(1, 4, 0, 1, {16, 2, 0, 0, 0})),
                                        WithCorruptCheck(PacketWith(1, 4, 0, 0, {13})),
                                        Frame(PacketWith(65535, 6, 2, 0, {})),
                                        Frame(PacketWith(4, 1, 0, 1, {19, 7}))};
    const std::vector<std::string> tags = {"frame", "bad-check", "frame", "frame"};
    Line line;
    const std::string log = ScratchPath(std::string(GetParam().name) + ".log");
    {
        std::ofstream out(log);
        for (std::size_t index = 0; index < entries.size(); ++index) {
            out << "(+0.000000) " << tags[index] << " " << Hex(entries[index], "") << "\n";
        }
    }
    std::vector<std::string> arguments = {"--device", line.terminal.SlavePath(), "--fast", log};
    arguments.insert(arguments.end() - 1, GetParam().options.begin(), GetParam().options.end());
    const ToolResult result = RunTool(kReplay, arguments);
    Bytes expected;
    for (const int index : GetParam().played) expected = expected + entries[static_cast<std::size_t>(index)];
    EXPECT_EQ(ReadUntilQuiet(line.terminal), expected);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WithoutStamps(result.out), GetParam().printed);
    std::remove(log.c_str());
}

const std::string kPrintedRowRead = " SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 1 DB 16 2 0 0 0";
const std::string kPrintedBroadcast = " SAD 6 DAD 65535 NDB 0 EDM 4 ACK 2 CMD 0 DB";
const std::string kPrintedAnswer = " SAD 1 DAD 4 NDB 2 EDM 4 ACK 0 CMD 1 DB 19 7";
const std::string kPrintedRejected = " REJECTED (bad check) " + Hex(WithCorruptCheck(PacketWith(1, 4, 0, 0, {13})), " ");

INSTANTIATE_TEST_SUITE_P(
    Plays, ReplayPlayTest,
    ::testing::Values(
        ReplayPlayCase{"Quiet", {}, {0, 1, 2, 3}, {}},
        ReplayPlayCase{"Verbose",
                       {"-v"},
                       {0, 1, 2, 3},
                       {kPrintedRowRead, kPrintedRejected, kPrintedBroadcast, kPrintedAnswer}},
        // Rejected chunks are not counted.
        ReplayPlayCase{"CountOfFrames",
                       {"--verbose", "-n", "2"},
                       {0, 1, 2},
                       {kPrintedRowRead, kPrintedRejected, kPrintedBroadcast}},
        ReplayPlayCase{"DataCommand", {"-v", "--command", "17-19"}, {1, 3}, {kPrintedRejected, kPrintedAnswer}},
        ReplayPlayCase{"EverySourceBut", {"-v", "--sad", "^4,6", "--no-rejected"}, {3}, {kPrintedAnswer}},
        ReplayPlayCase{"RejectedHidden", {"--no-rejected", "--count=1"}, {0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A long gap of the log is cut to --max-gap; a shorter one is kept.
TEST(ReplayProgram, MaxGapShortensTheLongerGapsOnly)
{
    Line line;
    const std::string log = ScratchPath("max-gap.log");
    std::ofstream(log) << "(+0.000000) " << kWorkedExampleEntry << "\n(+30.000000) " << kWorkedExampleEntry
                       << "\n(+0.300000) " << kWorkedExampleEntry << "\n";
    ToolProcess replay(kReplay, {"--device", line.terminal.SlavePath(), "--max-gap", "0.4", log});
    WaitUntilOpened(line.terminal);
    const auto read_frame = [&] { return ReadBytes(line.terminal, kWorkedExample.size()); };
    EXPECT_EQ(read_frame(), kWorkedExample);
    // 30 s played as 0.4 s: not before 0.25 s, well within 3 s.
    EXPECT_TRUE(line.terminal.Read(250).empty());
    EXPECT_EQ(read_frame(), kWorkedExample);
    // 0.3 s is kept: not before 0.2 s.
    EXPECT_TRUE(line.terminal.Read(200).empty());
    EXPECT_EQ(read_frame(), kWorkedExample);
    EXPECT_EQ(replay.Finish().status, 0);
    std::remove(log.c_str());
}

}  // namespace
}  // namespace telk::testing
