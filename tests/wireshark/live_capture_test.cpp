// Captures written by the programs themselves, opened by tshark with the
// dissector: telk-dump -w of the simulated node's scan, the console's
// --capture of a session with telk-node (its requests outbound), a console
// killed mid-capture, a full disk; one chunk of every kind, whose reasons
// telk-dump and tshark both give as worked out by hand; telk-extcap listed
// by tshark -D and captured from with tshark -i, its capture filter kept and
// a bad one refused. Exits 77 (skipped) without tshark.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "console_capture.h"
#include "event_wait.h"
#include "node_process.h"
#include "device_lock.h"
#include "pseudo_terminal.h"
#include "telk_form1.h"
#include "test_console.h"
#include "tool_process.h"
#include "tshark_run.h"

namespace telk {
namespace {

using namespace telk::testing;

const std::string kBin = TELK_BIN;

// Every clock reading one millisecond later, from 1000000000 s.
const std::vector<std::string> kSteppedClock = {"TELK_TEST_CLOCK_STEP_US=1000"};

std::string FieldsArguments(const fs::path& capture, const std::vector<std::string>& fields)
{
    std::string arguments = "-r " + Quoted(capture.string()) + " -T fields -E separator=/t -E occurrence=f";
    for (const std::string& field : fields) arguments += " -e " + field;
    return arguments;
}

// The n-th scan value, from docs/node.md: 0, 1, ..., 15, 20, 21, ..., 255, 0, ...
int ScanValue(std::size_t n)
{
    const int cycle = 256 - 4;
    const int at = static_cast<int>(n % cycle);
    return at < 16 ? at : at + 4;
}

// Scan packets every 10 ms from the moment the line opens, every third with
// a bad check, two noise bytes before each frame.
const QStringList kScanningNode = {"--scan-on-open", "1", "--scan-period", "10", "--no-pacing",
                                   "--corrupt-every", "3",  "--noise",       "2"};

// From docs/node.md: scan packets go from 4 to 1, ACK 0, CMD 0, DB(1) a
// counter from 0, the other four bytes row 0 (all zero at the start); the
// noise before each frame is rejected as bytes outside a frame.
std::vector<std::string> ExpectedScan(int frames)
{
    std::vector<std::string> lines;
    for (int value = 0; value < frames; ++value) {
        lines.push_back("0x00000001\t\t\t\t\t\t\trejected: bytes outside a frame");
        char data[32];
        std::snprintf(data, sizeof data, "%02x 00 00 00 00", value);
        const bool corrupted = value % 3 == 2;
        lines.push_back(std::string("0x00000001\t4\t1\t0\t0\t") + data + "\t" + (corrupted ? "0" : "1") + "\t" +
                        (corrupted ? "rejected: bad check" : ""));
    }
    return lines;
}

const std::vector<std::string> kScanFields = {"frame.packet_flags_direction", "telk.sad",  "telk.dad",
                                              "telk.ack",                     "telk.cmd",  "telk.data",
                                              "telk.crc.status",              "frame.comment"};

TEST(DumpCapture, ScanOfTheSimulatedNodeDecodesWithReasonsTimesAndDevice)
{
    Scratch scratch;
    NodeProcess node(kScanningNode);
    const fs::path capture = scratch.path() / "dump.pcapng";
    const ToolResult dump = RunTool(kBin + "/telk-dump", {"--device", node.TerminalPath().toStdString(), "-n", "6",
                                                          "-w", capture.string()},
                                    kSteppedClock);
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The rejected chunks pass every filter and are counted by none: six
    // frames and the bad checks among them make eight scan packets.
    const TsharkRun run = Tshark(scratch, FieldsArguments(capture, kScanFields));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), ExpectedScan(8));

    const TsharkRun header = Tshark(scratch, "-r " + Quoted(capture.string()) +
                                                 " -c 2 -T fields -E separator=/t -e frame.interface_name"
                                                 " -e frame.interface_description -e frame.time_epoch");
    const std::string device = node.TerminalPath().toStdString();
    EXPECT_EQ(Lines(header.out),
              (std::vector<std::string>{device + "\tT.E.L.K line on " + device + ", 9600 8N1\t1000000000.000000000",
                                        device + "\tT.E.L.K line on " + device + ", 9600 8N1\t1000000000.001000000"}));
}

TEST(DumpCapture, ToStandardOutputReadByTshark)
{
    Scratch scratch;
    NodeProcess node(kScanningNode);
    const fs::path capture = scratch.path() / "piped.pcapng";
    const ToolResult dump =
        RunTool("/bin/sh", {"-c", "\"$0\" --device \"$1\" -n 3 -w - >\"$2\"", kBin + "/telk-dump",
                            node.TerminalPath().toStdString(), capture.string()});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const TsharkRun run = Tshark(scratch, FieldsArguments(capture, kScanFields));
    ASSERT_EQ(run.status, 0) << run.err;
    // Three frames, and the bad check among them.
    EXPECT_EQ(Lines(run.out), ExpectedScan(4));
}

// One chunk of every kind, in line order, with its reason worked out by
// hand from docs/line-protocol.md ("frame" for a valid one).
using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

struct KindRow {
    Bytes bytes;
    std::string reason;
};

const std::vector<KindRow> kEveryKind = {
    // Noise: no delimiter opened it; it ends at the next frame's opening one.
    {{0x11, 0x22, 0x00}, "bytes outside a frame"},
    // A delimiter that opens nothing: the next one opens the frame after it.
    {{0x00}, "bytes outside a frame"},
    // The worked example.
    {{0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01, 0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00},
     "frame"},
    // The worked example with the check's high byte 0x46.
    {{0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01, 0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x46, 0x00},
     "bad check"},
    // Code 05 wants four bytes, two follow.
    {{0x00, 0x05, 0x01, 0x02, 0x00}, "bad stuffing"},
    // Content 01 02: shorter than a header.
    {{0x00, 0x03, 0x01, 0x02, 0x00}, "bad length"},
    // Content 04 00 01 00 01 02 04 01 01: NDB 0x0201 = 513.
    {{0x00, 0x02, 0x04, 0x02, 0x01, 0x06, 0x01, 0x02, 0x04, 0x01, 0x01, 0x00}, "NDB above 512"},
    // Content 04 00 01 00 00 00 02 01 01: NDB 0, EDM 2.
    {{0x00, 0x02, 0x04, 0x02, 0x01, 0x01, 0x01, 0x04, 0x02, 0x01, 0x01, 0x00}, "unsupported EDM"},
    // Content 04 00 01 00 01 00 00 01 01: NDB 1, EDM 0, but no data byte.
    {{0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x01, 0x01, 0x03, 0x01, 0x01, 0x00}, "bad length"},
    // No delimiter opened these (the one before closed the last chunk), and
    // they are no whole frame: noise, whatever its code bytes say.
    {{0x07, 0x07, 0x07, 0x00}, "bytes outside a frame"},
    // 600 stuffed bytes, more than the 526 of the longest frame; read on,
    // the third code byte (0x60) would point past the end.
    {Bytes{0x00, 0xFF} + Bytes(254, 0x01) + Bytes{0xFF} + Bytes(254, 0x01) + Bytes{0x60} + Bytes(89, 0x01) + Bytes{0x00},
     "bad length"},
    // An opening delimiter and two bytes, then the line goes quiet.
    {{0x00, 0x02, 0x04}, "incomplete frame"},
};

TEST(DumpCapture, EveryKindOfChunkHasTheSameReasonInTelkDumpAndTshark)
{
    Scratch scratch;
    PseudoTerminal line;
    ::close(::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY));
    const fs::path capture = scratch.path() / "kinds.pcapng";
    ToolProcess dump(kBin + "/telk-dump", {"--device", line.SlavePath(), "--timeout", "1", "-w", capture.string()});
    // Written only once the dump has the line and has discarded what waited.
    ASSERT_TRUE(line.WaitUntilClaimed(10000));
    std::vector<std::uint8_t> stream;
    std::vector<std::string> expected;
    for (const KindRow& row : kEveryKind) {
        stream.insert(stream.end(), row.bytes.begin(), row.bytes.end());
        expected.push_back(row.reason);
    }
    ASSERT_EQ(::write(line.MasterFd(), stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    const ToolResult result = dump.Finish();
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::string> shown;
    for (const std::string& text : Lines(result.out)) {
        const auto at = text.find("REJECTED (");
        shown.push_back(at == std::string::npos ? "frame" : text.substr(at + 10, text.find(')', at) - at - 10));
    }
    EXPECT_EQ(shown, expected) << result.out;

    const TsharkRun run = Tshark(scratch, "-r " + Quoted(capture.string()) + " -T fields -e telk.reason");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> dissected;
    for (const std::string& reason : Lines(run.out)) dissected.push_back(reason.empty() ? "frame" : reason);
    EXPECT_EQ(dissected, expected) << run.out;
}

TEST(DumpCapture, FullDiskIsReportedOnceAndTheDumpGoesOn)
{
    NodeProcess node(kScanningNode);
    const ToolResult dump =
        RunTool(kBin + "/telk-dump", {"--device", node.TerminalPath().toStdString(), "-n", "5", "-w", "/dev/full"});
    EXPECT_EQ(dump.status, 1) << dump.err;
    EXPECT_EQ(Lines(dump.err), std::vector<std::string>{
                                   "telk-dump: cannot write the capture /dev/full: No space left on device"});
    int frames = 0;
    for (const std::string& line : Lines(dump.out)) frames += line.find("SAD 4 DAD 1") != std::string::npos;
    EXPECT_EQ(frames, 5) << dump.out;
}

// The console as the program wires it: its capture's tap in front of the
// library, on a pseudo-terminal to telk-node.
class ConsoleCaptureTest : public ::testing::Test, protected TestConsole {
protected:
    void Start(const fs::path& capture_path, const QStringList& node_arguments = {"--no-pacing"})
    {
        node = std::make_unique<NodeProcess>(node_arguments);
        library = MakeLoadedLibrary(ExecutableDirectory());
        capture.emplace(capture_path.string(), node->TerminalPath().toStdString(), "telk tests", *library);
        ASSERT_EQ(Open(capture->Library(), node->TerminalPath()), TELK_Form1::StartOutcome::kRunning);
        capture->Watch(*form);
        form->show();
    }
    void TearDown() override
    {
        if (form) form->close();
        if (capture) capture->Finish();
    }
    void Click(ButtonName button) { QTest::mouseClick(form->Button(button), Qt::LeftButton); }
    std::string Text(AnyControlName name) const { return form->Text(name); }

    Scratch scratch;
    std::unique_ptr<NodeProcess> node;
    std::unique_ptr<PacketLibrary> library;
    std::optional<ConsoleCapture> capture;
};

TEST_F(ConsoleCaptureTest, SessionWithTheNodeDecodesWithTheSentFramesOutbound)
{
    const fs::path path = scratch.path() / "console.pcapng";
    Start(path);
    Click("CMDsend");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "128"; })) << Text("LblStatus");
    for (int column = 1; column <= 4; ++column) {
        form->Box(BoxName::Checked("T2" + std::to_string(column)))->setText(QString::number(column * 10));
    }
    Click("TR20");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "146"; })) << Text("LblStatus");
    Click("RE20");
    ASSERT_TRUE(WaitFor([&] { return Text("R24") == "40"; })) << Text("LblStatus");

    // From docs/node.md: each answer from 4 to 1 with ACK 0, the request's
    // CMD and command, the row's bytes for a write and a read.
    const TsharkRun run =
        Tshark(scratch, FieldsArguments(path, {"frame.packet_flags_direction", "telk.sad", "telk.dad", "telk.ack",
                                               "telk.cmd", "telk.command", "telk.registers", "telk.crc.status"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  "0x00000002\t1\t4\t1\t1\t128\t\t1",
                                  "0x00000001\t4\t1\t0\t1\t128\t\t1",
                                  "0x00000002\t1\t4\t1\t1\t146\t0a 14 1e 28\t1",
                                  "0x00000001\t4\t1\t0\t1\t146\t0a 14 1e 28\t1",
                                  "0x00000002\t1\t4\t1\t1\t18\t00 00 00 00\t1",
                                  "0x00000001\t4\t1\t0\t1\t18\t0a 14 1e 28\t1",
                              }));
    EXPECT_EQ(Text("LblStatus"), "T.E.L.K packet received");
}

TEST_F(ConsoleCaptureTest, FullDiskIsReportedOnceInTheStatusLineAndTheConsoleGoesOn)
{
    Start("/dev/full");
    EXPECT_EQ(Text("LblStatus"), "Capture file not written");
    Click("CMDsend");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "128"; })) << Text("LblStatus");
    EXPECT_EQ(Text("LblStatus"), "T.E.L.K packet received");
    // The failure is not told again at every packet.
    int ticks = 0;
    QObject::connect(&form->SPYTimer(), &TickTimer::timeout, [&] { ++ticks; });
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(WaitFor([&] { return ticks >= 5 || (form->Ticks().Resting() && waited.elapsed() >= 50); }));
    EXPECT_EQ(Text("LblStatus"), "T.E.L.K packet received");
}

TEST(ConsoleCaptureProgram, KilledMidCaptureLeavesAFileThatOpens)
{
    Scratch scratch;
    NodeProcess node({"--scan-on-open", "1", "--scan-period", "5", "--no-pacing", "--corrupt-every", "7"});
    const fs::path path = scratch.path() / "killed.pcapng";
    ToolProcess console(kBin + "/telk-console",
                        {"--device", node.TerminalPath().toStdString(), "--capture", path.string()},
                        {"QT_QPA_PLATFORM=offscreen"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!fs::exists(path) || fs::file_size(path) < 4000) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    console.Signal(SIGKILL);
    const ToolResult ended = console.Finish();
    // A killed console cannot release its device's lock file; the test
    // removes it, as the console's next start would.
    pty::TakeOverStaleLock(pty::InspectLockFile(node.TerminalPath().toStdString()));
    ASSERT_EQ(ended.status, 128 + SIGKILL) << ended.err;

    const TsharkRun run = Tshark(scratch, FieldsArguments(path, {"telk.sad", "telk.value", "telk.crc.status"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 40u);
    // The node scans from its start; what it sent before the console opened
    // the line was discarded, so the capture starts a few packets in.
    const int first_value = std::stoi(lines[0].substr(lines[0].find('\t') + 1));
    const std::size_t first = static_cast<std::size_t>(first_value < 16 ? first_value : first_value - 4);
    // Every seventh packet's check is bad.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::size_t sent = first + index;
        const std::string crc = sent % 7 == 6 ? "0" : "1";
        ASSERT_EQ(lines[index], "4\t" + std::to_string(ScanValue(sent)) + "\t" + crc) << "packet " << index + 1;
    }
}

// tshark finds telk-extcap in a personal extcap folder of its scratch home,
// as a link to the build's program (which finds the library and telk-node
// beside itself).
class ExtcapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path folder = scratch.path() / "wireshark" / "extcap";
        fs::create_directories(folder);
        fs::create_symlink(kBin + "/telk-extcap", folder / "telk-extcap");
    }
    Scratch scratch;
};

TEST_F(ExtcapTest, TsharkListsOneInterfacePerSerialDeviceAndTheSimulatedNode)
{
    const TsharkRun run = Tshark(scratch, "-D");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> listed;
    for (const std::string& line : Lines(run.out)) {
        const auto name = line.find(" telk-");
        if (name != std::string::npos) listed.push_back(line.substr(name + 1, line.find(' ', name + 1) - name - 1));
    }
    std::vector<std::string> expected = {"telk-demo"};
    const ToolResult ports = RunTool(kBin + "/telk-dump", {"--list-ports"});
    for (const std::string& line : Lines(ports.out)) {
        if (line.starts_with("/dev/")) expected.push_back("telk-" + line.substr(5, line.find(' ') - 5));
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << run.out;
}

TEST_F(ExtcapTest, LiveCaptureReceivesTheSimulatedNodesScanPackets)
{
    const TsharkRun run =
        Tshark(scratch, "-i telk-demo -a duration:3 -T fields -E separator=/t -e frame.packet_flags_direction"
                        " -e telk.sad -e telk.dad -e telk.cmd -e telk.value -e telk.crc.status");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // One scan packet every 100 ms.
    ASSERT_GE(lines.size(), 10u) << run.err;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index], "0x00000001\t4\t1\t0\t" + std::to_string(ScanValue(index)) + "\t1");
    }
}

// The demo scans 4 -> 1 with data packets whose DB(1) counts 0, 1, ...
// (docs/node.md), one every 100 ms: three seconds hold the first 30. Each
// case keeps a packet: tshark 4.0 may not end a capture that got none.
TEST_F(ExtcapTest, CaptureFilterKeepsOnlyTheFramesItNames)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"--command 3-5", {"4\t3", "4\t4", "4\t5"}},
        {"--sad 4 --command ^1-40", {"4\t0"}},
    };
    for (const auto& [filter, expected] : cases) {
        SCOPED_TRACE(filter);
        const TsharkRun run =
            Tshark(scratch, "-i telk-demo -f " + Quoted(filter) + " -a duration:3 -T fields -e telk.sad -e telk.value");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Lines(run.out), expected) << run.err;
    }
}

TEST_F(ExtcapTest, BadCaptureFilterIsRefusedWithItsReason)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--sad 4 --command 16-19", ""},
        {"--dad ^1,65535 --no-rejected", ""},
        {"--sad 70000", "--sad \"70000\" is out of range 0..65535\n"},
        {"sad 4", "unexpected argument: sad\n"},
        {"--command", "--command needs a value, a list or a range\n"},
    };
    for (const auto& [filter, refusal] : cases) {
        SCOPED_TRACE(filter);
        // Wireshark's check as it runs it: the reason on standard output.
        const ToolResult check =
            RunTool(kBin + "/telk-extcap", {"--extcap-interface", "telk-demo", "--extcap-capture-filter", filter});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, refusal);
    }
    const TsharkRun run = Tshark(scratch, "-i telk-demo -f '--sad 70000' -a duration:2");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("telk-extcap: capture filter: --sad \"70000\" is out of range 0..65535"),
              std::string::npos)
        << run.err;
}

TEST(ExtcapProgram, DescribesItsLinkTypeAndSettings)
{
    const ToolResult dlts = RunTool(kBin + "/telk-extcap", {"--extcap-interface", "telk-demo", "--extcap-dlts"});
    EXPECT_EQ(dlts.out, "dlt {number=147}{name=USER0}{display=T.E.L.K line}\n");
    const ToolResult config =
        RunTool(kBin + "/telk-extcap", {"--extcap-interface", "telk-ttyUSB0", "--extcap-config"});
    ASSERT_EQ(config.status, 0) << config.err;
    const std::string& text = config.out;
    EXPECT_NE(text.find("{call=--device}{display=Device}{type=string}"), std::string::npos) << text;
    EXPECT_NE(text.find("{default=/dev/ttyUSB0}"), std::string::npos) << text;
    // The console's line, 9600 8N1, is preselected.
    for (const char* preset : {"{value=9600}{display=9600}{default=true}", "{value=N}{display=N}{default=true}",
                               "{value=8}{display=8}{default=true}", "{value=1}{display=1}{default=true}"}) {
        EXPECT_NE(text.find(preset), std::string::npos) << preset;
    }
}

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    // The window needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests) && std::system("tshark -v >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "tshark not found: skipped (scripts/install-deps installs it)\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
