// telk-node behind a server: the node connects out to ser2net, which holds
// a pseudo-terminal the test plays the console on. A command reaches the
// node and its answer comes back; over RFC 2217 the node sets the line to
// 9600 8N1, over a raw socket the server's speed stays; the node ends when
// the server goes, and a URL it cannot use is refused on its command line.
#include <gtest/gtest.h>

#include <QProcess>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "ser2net_process.h"
#include "telk_binding.h"

namespace telk {
namespace {

using testing::Describe;
using testing::FarEndSettings;
using testing::Ser2net;
using testing::WaitFor;

QString NodeProgram() { return QString::fromStdString(ExecutableDirectory()) + "/telk-node"; }

struct NodeCase {
    const char* scheme;
    const char* accepter;
    const char* far_end_settings;
};

void PrintTo(const NodeCase& row, std::ostream* out) { *out << row.scheme; }

class NodeBehindServer : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeBehindServer, AnswersACommandAndSetsTheLineOnlyOverRfc2217)
{
    testing::PseudoTerminal console_end;
    Ser2net server(GetParam().accepter, console_end.SlavePath());
    ASSERT_TRUE(server.Start().isEmpty());
    QProcess node;
    node.start(NodeProgram(), {"--no-pacing", "--device", server.Url(GetParam().scheme)});
    ASSERT_TRUE(node.waitForStarted(5000));
    ASSERT_TRUE(node.waitForReadyRead(10000)) << node.readAllStandardError().toStdString();
    EXPECT_EQ(node.readLine().trimmed().toStdString(), server.Url(GetParam().scheme).toStdString());
    // The settings the node asked for are the device's once the server
    // holds it; a raw socket carries none.
    ASSERT_TRUE(WaitFor([&] {
        const auto settings = FarEndSettings(console_end.SlavePath());
        return settings && Describe(*settings) == GetParam().far_end_settings;
    }, 5000)) << Describe(*FarEndSettings(console_end.SlavePath()));

    Packet command;
    command.destination = 4;
    command.source = 1;
    command.ack = 1;
    command.cmd = 1;
    command.count = 5;
    command.data[0] = 128;
    std::array<std::uint8_t, kMaxFrameBytes> frame{};
    const std::size_t length = EncodeFrame(command, frame);
    console_end.Write(std::vector<std::uint8_t>(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length)));

    // The packet library decodes what came back, as the console would.
    auto library = MakeLoadedLibrary(ExecutableDirectory());
    library->SetMyAddress(1);
    PacketRecord answer{};
    bool answered = false;
    ASSERT_TRUE(WaitFor([&] {
        for (const std::uint8_t byte : console_end.Read(20)) library->RXByteIn(byte);
        answered = answered || library->GetRXData(answer) != 0;
        return answered;
    })) << node.readAllStandardError().toStdString();
    EXPECT_EQ(answer.SAD, 4);
    EXPECT_EQ(answer.DAD, 1);
    EXPECT_EQ(answer.CMD, 1);
    EXPECT_EQ(answer.DB[0], 128);

    server.Stop();
    ASSERT_TRUE(node.waitForFinished(10000));
    EXPECT_EQ(node.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(node.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Remote, NodeBehindServer,
                         ::testing::Values(NodeCase{"rfc2217", "telnet(rfc2217)", "9600 8N1 no flow"},
                                           NodeCase{"socket", "", "115200 8N1 no flow"}),
                         [](const auto& info) { return std::string(info.param.scheme); });

struct RefusedCase {
    const char* device;
    int exit_code;
    const char* message;  // the start of the line on standard error
};

TEST(NodeRemoteRefusals, EachIsToldAndEndsTheNode)
{
    const quint16 free_port = testing::FreeLoopbackPort();
    const std::string refused = "socket://127.0.0.1:" + std::to_string(free_port);
    const RefusedCase cases[] = {
        {"rfc2217://127.0.0.1", 2, "telk-node: --device: "},
        {"telnet://127.0.0.1:23", 2, "telk-node: --device: unknown scheme \"telnet\""},
        {refused.c_str(), 1, "telk-node: cannot connect to "},
    };
    for (const RefusedCase& row : cases) {
        QProcess node;
        node.start(NodeProgram(), {"--device", row.device});
        ASSERT_TRUE(node.waitForFinished(10000)) << row.device;
        const std::string error = node.readAllStandardError().toStdString();
        EXPECT_EQ(node.exitCode(), row.exit_code) << row.device << ": " << error;
        EXPECT_EQ(error.rfind(row.message, 0), 0u) << row.device << ": " << error;
    }
}

}  // namespace
}  // namespace telk
