// The line tools on a line that ser2net shares: telk-send's register round
// trip through both URL forms to telk-node behind the server, a row of them
// one after the other, its refusal of a server where nothing listens, and
// two telk-dumps watching one line shared with max-connections that both
// show every frame, in order; telk-dump on a server that never answers.
#include <gtest/gtest.h>

#include <QProcess>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "event_wait.h"
#include "fake_server.h"
#include "node_process.h"
#include "pseudo_terminal.h"
#include "ser2net_process.h"
#include "telk_binding.h"

namespace telk {
namespace {

using testing::Describe;
using testing::FarEndSettings;
using testing::NodeProcess;
using testing::Ser2net;

QString Tool(const char* name) { return QString::fromStdString(ExecutableDirectory()) + "/" + name; }

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun RunTool(const char* tool, const QStringList& arguments)
{
    QProcess process;
    process.start(Tool(tool), arguments);
    ToolRun run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

class SendThroughServer : public ::testing::TestWithParam<const char*> {};

TEST_P(SendThroughServer, WrittenRowReadsBack)
{
    const bool telnet = std::string(GetParam()) == "rfc2217";
    NodeProcess node({"--no-pacing"});
    Ser2net server(telnet ? "telnet(rfc2217)" : "", node.TerminalPath().toStdString());
    ASSERT_TRUE(server.Start().isEmpty());
    const QString url = server.Url(GetParam());
    const ToolRun written = RunTool("telk-send", {"--device", url, "--write-row", "2", "7", "0", "255", "42", "4"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "7 0 255 42\n");
    const ToolRun read = RunTool("telk-send", {"--device", url, "--read-row", "2", "4"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "7 0 255 42\n");
    EXPECT_EQ(read.err, "");
}

INSTANTIATE_TEST_SUITE_P(Remote, SendThroughServer, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

// ser2net frees the line a moment after each client: the next one in a
// row is connected while it does, and must wait for its answers.
TEST(SendThroughServerInARow, EveryOneOfTheRowGetsItsAnswer)
{
    NodeProcess node({"--no-pacing"});
    Ser2net server("telnet(rfc2217)", node.TerminalPath().toStdString());
    ASSERT_TRUE(server.Start().isEmpty());
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        const ToolRun read = RunTool("telk-send", {"--device", server.Url("rfc2217"), "--read-row", "2", "4"});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, "0 0 0 0\n");
    }
}

// A server that serves one client at a time and frees its port a second
// after each: the next dump of a row is refused until then.
TEST(DumpsInARow, OnAServerThatFreesItsPortSlowlyAllGetTheLine)
{
    testing::FakeServerPlan plan;
    plan.answer = testing::kAgreeToComPort;
    plan.one_client_free_delay = std::chrono::milliseconds{1000};
    testing::FakeServer server(plan);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const ToolRun dump = RunTool("telk-dump", {"--device", server.Url("rfc2217"), "--timeout", "1"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        EXPECT_EQ(dump.err.find("Cannot connect"), std::string::npos) << dump.err;
    }
}

TEST(DumpOnASilentServer, GoesOnWithTheWarning)
{
    testing::FakeServer server({});
    const ToolRun run = RunTool("telk-dump", {"--device", server.Url("rfc2217"), "--timeout", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("telk-dump: The server did not answer the COM port option within 3000 ms"),
              std::string::npos)
        << run.err;
}

TEST(SendToNoServer, IsAPortErrorWithTheReason)
{
    const quint16 port = testing::FreeLoopbackPort();
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    const ToolRun run = RunTool("telk-send", {"--device", url, "--read-row", "2", "4"});
    // The same status as a local device that cannot be opened.
    const ToolRun local = RunTool("telk-send", {"--device", "/nonexistent/telk-line", "--read-row", "2", "4"});
    EXPECT_EQ(run.status, local.status);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused"),
              std::string::npos)
        << run.err;
}

// The data bytes' first four, the frame's number, from each line of
// telk-dump's text output.
std::vector<std::uint32_t> Numbers(const std::string& output)
{
    std::vector<std::uint32_t> numbers;
    for (auto at = output.find(" DB "); at != std::string::npos; at = output.find(" DB ", at + 4)) {
        std::uint32_t number = 0;
        std::size_t position = at + 4;
        for (int i = 0; i < 4; ++i) {
            std::size_t used = 0;
            number = number << 8 | static_cast<std::uint32_t>(std::stoul(output.substr(position), &used));
            position += used + 1;
        }
        numbers.push_back(number);
    }
    return numbers;
}

TEST(DumpsSharingALine, BothShowEveryFrameInOrder)
{
    constexpr std::uint32_t kFrames = 2000;
    testing::PseudoTerminal line;
    Ser2net server("", line.SlavePath(), {"max-connections: 2"});
    ASSERT_TRUE(server.Start().isEmpty());
    const QStringList arguments{"--device", server.Url("socket"), "-n", QString::number(kFrames), "-t", "z"};
    QProcess first;
    QProcess second;
    first.start(Tool("telk-dump"), arguments);
    second.start(Tool("telk-dump"), arguments);
    ASSERT_TRUE(first.waitForStarted(5000) && second.waitForStarted(5000));
    // Both connected: two established connections to the server's port.
    ASSERT_TRUE(testing::WaitFor([&] { return testing::EstablishedOnLoopback(server.Port()) >= 2; }, 10000));

    std::vector<std::uint8_t> burst;
    std::array<std::uint8_t, kMaxFrameBytes> frame{};
    for (std::uint32_t number = 1; number <= kFrames; ++number) {
        Packet packet;
        packet.destination = 1;
        packet.source = 4;
        packet.count = 5;
        for (int shift = 0; shift < 4; ++shift) {
            packet.data[static_cast<std::size_t>(shift)] = static_cast<std::uint8_t>(number >> (24 - 8 * shift));
        }
        const std::size_t length = EncodeFrame(packet, frame);
        burst.insert(burst.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
    }
    std::thread writer([&] { line.Write(burst); });
    const bool ended = first.waitForFinished(60000) && second.waitForFinished(60000);
    writer.join();
    ASSERT_TRUE(ended);
    std::vector<std::uint32_t> expected(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) expected[i] = i + 1;
    for (QProcess* dump : {&first, &second}) {
        EXPECT_EQ(dump->exitCode(), 0) << dump->readAllStandardError().toStdString();
        EXPECT_TRUE(Numbers(dump->readAllStandardOutput().toStdString()) == expected);
    }
}

}  // namespace
}  // namespace telk
