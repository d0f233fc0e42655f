// The console, driven through its widgets with the real packet library, on
// a line that ser2net shares: a register round trip through both URL forms
// to telk-node (and the firmware under telk-avr) on a pseudo-terminal, the
// line settings read on the far side, the server's own settings warned of,
// connection failures in the status line, the server killed and started
// again under --reconnect, and a 100,000-packet burst.
#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "counting_library.h"
#include "event_wait.h"
#include "node_process.h"
#include "pseudo_terminal.h"
#include "ser2net_process.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::Describe;
using testing::FarEndSettings;
using testing::NodeProcess;
using testing::Ser2net;
using testing::WaitFor;

constexpr int kLongWaitMs = 120'000;

struct RemoteCase {
    const char* name;
    const char* program;  // the node behind the server
    QStringList node_arguments;
    const char* accepter;  // ser2net's, in front of tcp
    const char* scheme;
    const char* far_end_settings;  // while the console holds the line
};

void PrintTo(const RemoteCase& row, std::ostream* out) { *out << row.name; }

// ser2net opens the device at 115200 bit/s; only RFC 2217 brings it to the
// console's speed.
const RemoteCase kRemoteCases[] = {
    {"NodeRfc2217", "telk-node", {"--no-pacing"}, "telnet(rfc2217)", "rfc2217", "9600 8N1 no flow"},
    {"NodeSocket", "telk-node", {"--no-pacing"}, "", "socket", "115200 8N1 no flow"},
#ifdef TELK_E2E_FIRMWARE
    {"FirmwareRfc2217", "telk-avr", {}, "telnet(rfc2217)", "rfc2217", "9600 8N1 no flow"},
    {"FirmwareSocket", "telk-avr", {}, "", "socket", "115200 8N1 no flow"},
#endif
};

class ConsoleOnServer : public ::testing::Test, protected testing::TestConsole {
protected:
    void TearDown() override
    {
        if (form) form->close();
    }
    void StartNodeBehindServer(const char* program, const QStringList& arguments, const QString& accepter,
                               QStringList options = {})
    {
        node = std::make_unique<NodeProcess>(arguments, program);
        server = std::make_unique<Ser2net>(accepter, node->TerminalPath().toStdString(), std::move(options));
        const QString failure = server->Start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    void StartConsole(const QString& device)
    {
        library = MakeLoadedLibrary(ExecutableDirectory());
        ASSERT_EQ(Open(*library, device), TELK_Form1::StartOutcome::kRunning);
        form->show();
    }
    void WaitForStatus(const std::string& status, int timeout_ms = 15000)
    {
        ASSERT_TRUE(WaitFor([&] { return Text("LblStatus") == status; }, timeout_ms)) << Text("LblStatus");
    }
    void Click(ButtonName button) { QTest::mouseClick(form->Button(button), Qt::LeftButton); }
    std::string Text(AnyControlName name) const { return form->Text(name); }

    // Row 2 written and read back; values the node cannot have by itself.
    void ExpectRegisterRoundTrip(const std::array<const char*, 4>& values)
    {
        for (int column = 1; column <= 4; ++column) {
            form->Box(BoxName::Checked("T2" + std::to_string(column)))->setText(values[column - 1]);
            form->Box(BoxName::Checked("R2" + std::to_string(column)))->setText("");
        }
        Click("TR20");
        ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "146"; })) << Text("Pointer") << " " << Text("LblStatus");
        Click("RE20");
        ASSERT_TRUE(WaitFor([&] { return Text("R24") == values[3]; })) << Text("R24");
        EXPECT_EQ(Text("R21"), values[0]);
        EXPECT_EQ(Text("R22"), values[1]);
        EXPECT_EQ(Text("R23"), values[2]);
    }

    std::unique_ptr<NodeProcess> node;
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<PacketLibrary> library;
};

class ConsoleThroughServer : public ConsoleOnServer, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(ConsoleThroughServer, RegisterRowReadsBackAndTheFarEndRunsAtTheAskedSettings)
{
    const RemoteCase& row = GetParam();
    StartNodeBehindServer(row.program, row.node_arguments, row.accepter);
    StartConsole(server->Url(row.scheme));
    WaitForStatus(" Comport 2 was succesfully initialized");
    ExpectRegisterRoundTrip({"7", "0", "255", "42"});
    const auto settings = FarEndSettings(node->TerminalPath().toStdString());
    ASSERT_TRUE(settings);
    EXPECT_EQ(Describe(*settings), row.far_end_settings);
}

INSTANTIATE_TEST_SUITE_P(Remote, ConsoleThroughServer, ::testing::ValuesIn(kRemoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleOnServer, AServerWithoutTheComPortOptionIsWarnedOfInTheStatusLine)
{
    StartNodeBehindServer("telk-node", {"--no-pacing"}, "telnet");
    StartConsole(server->Url("rfc2217"));
    ASSERT_TRUE(WaitFor([&] { return Text("LblStatus").rfind("Port 2: ", 0) == 0; }, 15000)) << Text("LblStatus");
    EXPECT_NE(Text("LblStatus").find("the line runs at the server's own settings, not 9600 bit/s, 8 data bits, no "
                                     "parity, 1 stop bit, no flow control"),
              std::string::npos)
        << Text("LblStatus");
    // The line still works, at the server's speed.
    ExpectRegisterRoundTrip({"1", "2", "3", "4"});
    EXPECT_EQ(Describe(*FarEndSettings(node->TerminalPath().toStdString())), "115200 8N1 no flow");
}

struct FailureCase {
    const char* name;
    QString device;  // %1: a port where nothing listens
    const char* status;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class ConsoleConnectFailure : public ConsoleOnServer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsoleConnectFailure, TheReasonIsShownAndTheWindowRunsWithoutThePort)
{
    const quint16 free_port = testing::FreeLoopbackPort();
    const QString device = GetParam().device.arg(free_port);
    StartConsole(device);
    EXPECT_EQ(Text("LblStatus"), "Port 2 connecting: " + device.toStdString());
    WaitForStatus(QString::fromLatin1(GetParam().status).arg(free_port).toStdString());
    EXPECT_TRUE(boxes.exclamations.empty());
    Click("CMDsend");
    EXPECT_EQ(Text("LblStatus"), "Not sent: serial port closed");
}

INSTANTIATE_TEST_SUITE_P(
    Remote, ConsoleConnectFailure,
    ::testing::Values(FailureCase{"NothingListens", "rfc2217://127.0.0.1:%1",
                                  "No contact with COM-Port  2: Cannot connect to 127.0.0.1:%1: Connection refused"},
                      FailureCase{"NameDoesNotResolve", "socket://telk-no-such-host.invalid:%1",
                                  "No contact with COM-Port  2: Cannot connect to telk-no-such-host.invalid:%1: Host "
                                  "not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleOnServer, AMalformedUrlIsRefusedAtOnceWithTheReason)
{
    library = MakeLoadedLibrary(ExecutableDirectory());
    ASSERT_EQ(Open(*library, "rfc2217://127.0.0.1"), TELK_Form1::StartOutcome::kRunningWithoutPort);
    ASSERT_EQ(boxes.exclamations.size(), 1u);
    EXPECT_EQ(boxes.exclamations[0], "No contact with COM-Port  2");
    EXPECT_NE(boxes.details[0].find("Cannot use rfc2217://127.0.0.1: "), std::string::npos) << boxes.details[0];
}

TEST_F(ConsoleOnServer, AServerKilledAndStartedAgainIsReconnectedUnderReconnect)
{
    StartNodeBehindServer("telk-node", {"--no-pacing"}, "telnet(rfc2217)");
    reconnect = true;
    const QString url = server->Url("rfc2217");
    StartConsole(url);
    WaitForStatus(" Comport 2 was succesfully initialized");
    ExpectRegisterRoundTrip({"9", "8", "7", "6"});

    server->Kill();
    WaitForStatus("Port 2 lost; retrying");
    Click("CMDsend");
    EXPECT_EQ(Text("LblStatus"), "Not sent: serial port closed");
    // A few failed attempts while it is away.
    QTest::qWait(2500);
    const QString failure = server->Start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    WaitForStatus("Port 2 reconnected: " + url.toStdString());
    ExpectRegisterRoundTrip({"1", "255", "0", "128"});
    EXPECT_EQ(Describe(*FarEndSettings(node->TerminalPath().toStdString())), "9600 8N1 no flow");
}

// Frames numbered in DB(1)..DB(4), high byte first, with a length that
// varies with the number, for this station from the node.
std::vector<std::uint8_t> NumberedFrames(std::uint32_t count)
{
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, kMaxFrameBytes> frame{};
    for (std::uint32_t number = 1; number <= count; ++number) {
        Packet packet;
        packet.destination = 1;
        packet.source = 4;
        packet.count = static_cast<std::uint16_t>(4 + number % 29);
        for (int shift = 0; shift < 4; ++shift) {
            packet.data[static_cast<std::size_t>(shift)] = static_cast<std::uint8_t>(number >> (24 - 8 * shift));
        }
        for (std::size_t i = 4; i < packet.count; ++i) packet.data[i] = static_cast<std::uint8_t>(number * 7 + i);
        const std::size_t length = EncodeFrame(packet, frame);
        bytes.insert(bytes.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return bytes;
}

std::uint32_t FrameNumber(const PacketRecord& packet)
{
    return static_cast<std::uint32_t>(packet.DB[0]) << 24 | static_cast<std::uint32_t>(packet.DB[1]) << 16 |
           static_cast<std::uint32_t>(packet.DB[2]) << 8 | packet.DB[3];
}

class ConsoleBurst : public ConsoleOnServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsoleBurst, HundredThousandPacketsArriveAllAndInOrder)
{
    constexpr std::uint32_t kPackets = 100'000;
    const bool telnet = std::string(GetParam()) == "rfc2217";
    testing::PseudoTerminal line;
    server = std::make_unique<Ser2net>(telnet ? "telnet(rfc2217)" : "", line.SlavePath());
    const QString failure = server->Start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    auto real_library = MakeLoadedLibrary(ExecutableDirectory());
    testing::CountingLibrary counting(*real_library);
    ASSERT_EQ(Open(counting, server->Url(GetParam())), TELK_Form1::StartOutcome::kRunning);
    form->show();
    WaitForStatus(" Comport 2 was succesfully initialized");
    std::vector<std::uint32_t> delivered;
    delivered.reserve(kPackets);
    counting.on_received = [&](const PacketRecord& packet) { delivered.push_back(FrameNumber(packet)); };

    const std::vector<std::uint8_t> burst = NumberedFrames(kPackets);
    std::thread writer([&] { line.Write(burst); });
    const bool all_taken = WaitFor([&] { return counting.bytes_in >= burst.size(); }, kLongWaitMs);
    writer.join();
    ASSERT_TRUE(all_taken) << counting.bytes_in << " of " << burst.size() << " bytes";
    ASSERT_TRUE(WaitFor([&] { return delivered.size() >= kPackets; }));
    std::vector<std::uint32_t> expected(kPackets);
    for (std::uint32_t i = 0; i < kPackets; ++i) expected[i] = i + 1;
    EXPECT_TRUE(delivered == expected) << delivered.size() << " delivered";
    EXPECT_EQ(counting.bytes_in, burst.size());
    EXPECT_EQ(form->Module().Statistics.UnshownCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Remote, ConsoleBurst, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace telk
