// The console window with the real packet library under load and faults:
// megabytes of noise with good frames among them, a node scanning every
// millisecond, and a line whose far end goes away in the middle of a frame.
// The heavy sizes come from the environment (TELK_STRESS_NOISE_BYTES,
// TELK_STRESS_FLOOD_PACKETS) so that a sanitizer run can use smaller ones.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "codec.h"
#include "console_line_check.h"
#include "counting_library.h"
#include "event_wait.h"
#include "node_process.h"
#include "open_descriptors.h"
#include "pseudo_terminal.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::StatisticsCounter;

using testing::CountingLibrary;
using testing::DescriptorOpenOn;
using testing::NodeProcess;
using testing::PseudoTerminal;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::uint16_t kConsoleAddress = 1;  // the initial TxtSAD
constexpr std::uint16_t kNodeAddress = 4;
constexpr std::uint16_t kOtherStation = 9;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Generous bounds for waiting on work that normally takes a fraction of this.
constexpr int kWaitMs = kSanitized ? 600'000 : 120'000;

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::vector<std::uint8_t> Encode(const Packet& packet)
{
    std::array<std::uint8_t, kMaxFrameBytes> frame{};
    const std::size_t length = EncodeFrame(packet, frame);
    return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length)};
}

// The frame the initial boxes give on a Command click.
Packet InitialCommand()
{
    Packet packet;
    packet.destination = kNodeAddress;
    packet.source = kConsoleAddress;
    packet.edm = kEdmCrc16;
    packet.ack = kAckRequested;
    packet.cmd = 1;
    packet.count = 5;
    packet.data[0] = 128;
    return packet;
}

class StressTest : public ::testing::Test, protected testing::TestConsole {
protected:
    // Opens the window on device with the real library behind a counter.
    void StartConsole(const QString& device, TELK_Form1::StartOutcome expected = TELK_Form1::StartOutcome::kRunning)
    {
        real_library = MakeLoadedLibrary(ExecutableDirectory());
        library = std::make_unique<CountingLibrary>(*real_library);
        ForgetEarlierTraffic();
        real_library->GetStatistics(before);

        ASSERT_EQ(Open(*library, device), expected);
        form->show();
    }

    void TearDown() override
    {
        if (form) form->close();
    }

    // The library stays loaded across the tests of one process: a frame
    // left half-received would take the next test's first bytes with it,
    // and its queues may hold packets. A whole frame for another station
    // ends whatever was in progress; then the queues are emptied.
    void ForgetEarlierTraffic()
    {
        Packet flush;
        flush.destination = kOtherStation;
        for (const std::uint8_t byte : Encode(flush)) real_library->RXByteIn(byte);
        library->Drain();
    }

    // Statistics counter from the window's box, less its value at the start.
    long Shown(const std::string& label, std::int32_t at_start) const
    {
        return StatisticsCounter(form->Text("TxtStat"), label) - at_start;
    }

    // A sanitized build runs the load many times slower.
    static bool WaitFor(const std::function<bool()>& done, int timeout_ms = kWaitMs)
    {
        return testing::WaitFor(done, timeout_ms);
    }

    void Click(ButtonName button) { QTest::mouseClick(form->Button(button), Qt::LeftButton); }

    // A handler that keeps the window thread busy, as a large paste does;
    // the line goes on delivering meanwhile.
    static void StallWindowThreadSoon(std::chrono::milliseconds stall)
    {
        QTimer::singleShot(0, [stall] { std::this_thread::sleep_for(stall); });
    }

    std::unique_ptr<PacketLibrary> real_library;
    std::unique_ptr<CountingLibrary> library;
    LinkStatistics before{};
};

// Random bytes with numbered frames among them, and what a correct receiver
// must make of them.
struct NoiseStream {
    std::vector<std::uint8_t> bytes;
    std::uint32_t own_frames = 0;
    std::uint32_t other_frames = 0;
    // Line bytes that belong to the frames as the statistics count them.
    std::uint64_t own_frame_bytes = 0;
    std::uint64_t other_frame_bytes = 0;
};

// Own frames carry their number in DB(1)..DB(4), high byte first, and a
// length that varies with it; every fifth frame is for another station.
Packet NumberedFrame(std::uint32_t number, std::uint16_t destination)
{
    Packet packet;
    packet.destination = destination;
    packet.source = kNodeAddress;
    packet.count = static_cast<std::uint16_t>(4 + number % 29);
    for (int shift = 0; shift < 4; ++shift) {
        packet.data[static_cast<std::size_t>(shift)] = static_cast<std::uint8_t>(number >> (24 - 8 * shift));
    }
    for (std::size_t i = 4; i < packet.count; ++i) packet.data[i] = static_cast<std::uint8_t>(number * 7 + i);
    return packet;
}

NoiseStream MakeNoiseStream(std::uint64_t size)
{
    NoiseStream stream;
    stream.bytes.reserve(size + 4096);
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> run(0, 2048);
    for (std::uint32_t frame = 1; stream.bytes.size() < size; ++frame) {
        for (int i = run(random); i > 0; --i) stream.bytes.push_back(static_cast<std::uint8_t>(byte(random)));
        const bool other = frame % 5 == 0;
        // Noise running up to a frame ends at its opening delimiter and
        // takes that delimiter with it into the rejected bytes.
        const bool opener_taken = !stream.bytes.empty() && stream.bytes.back() != kDelimiter;
        const std::vector<std::uint8_t> bytes = Encode(other ? NumberedFrame(stream.other_frames + 1, kOtherStation)
                                                             : NumberedFrame(stream.own_frames + 1, kConsoleAddress));
        stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end());
        (other ? stream.other_frames : stream.own_frames) += 1;
        (other ? stream.other_frame_bytes : stream.own_frame_bytes) += bytes.size() - (opener_taken ? 1 : 0);
    }
    return stream;
}

std::uint32_t FrameNumber(const PacketRecord& packet)
{
    return static_cast<std::uint32_t>(packet.DB[0]) << 24 | static_cast<std::uint32_t>(packet.DB[1]) << 16 |
           static_cast<std::uint32_t>(packet.DB[2]) << 8 | packet.DB[3];
}

// The numbers of the frames the monitor shows from the node to this station.
std::vector<std::uint32_t> MonitorFrameNumbers(const std::string& log)
{
    const std::string head = "| 00004 | 00001 | 4 | 0 | 0 | ";
    std::vector<std::uint32_t> numbers;
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + head.size())) {
        std::uint32_t number = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            number = number << 8 | static_cast<std::uint32_t>(std::stoul(log.substr(at + head.size() + 4 * i, 3)));
        }
        numbers.push_back(number);
    }
    return numbers;
}

TEST_F(StressTest, NoiseWithFramesAmongItLosesNoFrameAndCountsEveryOtherByte)
{
    const std::uint64_t size = FromEnvironment("TELK_STRESS_NOISE_BYTES", kSanitized ? 2'000'000 : 10'000'000);
    const NoiseStream stream = MakeNoiseStream(size);
    {
        // The noise must not happen to hold a valid frame of its own.
        Decoder decoder;
        std::uint64_t valid = 0;
        decoder.FeedChunk(stream.bytes, [&](const Packet&) { ++valid; });
        ASSERT_EQ(valid, stream.own_frames + stream.other_frames) << "test data";
    }

    PseudoTerminal line;
    StartConsole(QString::fromStdString(line.SlavePath()));
    std::vector<std::uint32_t> delivered;
    library->on_received = [&](const PacketRecord& packet) { delivered.push_back(FrameNumber(packet)); };

    std::thread writer([&] { line.Write(stream.bytes); });
    const bool all_taken = WaitFor([&] {
        return delivered.size() >= stream.own_frames &&
               Shown("Total Bytes......: ", before.TotalBytes) == static_cast<long>(stream.bytes.size());
    });
    writer.join();
    ASSERT_TRUE(all_taken) << library->bytes_in << " of " << stream.bytes.size() << " bytes, " << delivered.size()
                           << " of " << stream.own_frames << " frames";

    // Each own frame once and in order, to the received packet view...
    std::vector<std::uint32_t> expected(stream.own_frames);
    for (std::uint32_t i = 0; i < stream.own_frames; ++i) expected[i] = i + 1;
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(FrameNumber(form->Module().RxPacket), stream.own_frames);
    // ...and to the monitor, with the other station's frames beside them.
    const std::string log = form->Text("TxtSpy");
    EXPECT_EQ(MonitorFrameNumbers(log), expected);
    EXPECT_EQ(Occurrences(log, "| 00004 | 00009 | 4 | 0 | 0 | "), stream.other_frames);

    // Every byte is in a good frame or counted as rejected.
    const long received_bytes = Shown("Received Bytes...: ", before.ReceivedBytes);
    const long rejected_bytes = Shown("Rejected Bytes...: ", before.RejectedBytes);
    EXPECT_EQ(received_bytes, static_cast<long>(stream.own_frame_bytes));
    EXPECT_EQ(received_bytes + rejected_bytes + static_cast<long>(stream.other_frame_bytes),
              static_cast<long>(stream.bytes.size()));
    EXPECT_EQ(Shown("Received.........: ", before.ReceivedPackets), static_cast<long>(stream.own_frames));
    EXPECT_EQ(Shown("Total Packets....: ", before.TotalPackets),
              static_cast<long>(stream.own_frames + stream.other_frames));
    EXPECT_GT(Shown("Rejected Packets.: ", before.RejectedPackets), 0);
    EXPECT_EQ(form->Module().Statistics.UnshownCount - before.UnshownCount, 0);

    // The window still answers: a Command click puts its frame on the line.
    Click("CMDsend");
    std::vector<std::uint8_t> sent;
    const std::vector<std::uint8_t> command = Encode(InitialCommand());
    WaitFor(
        [&] {
            const std::vector<std::uint8_t> more = line.Read(0);
            sent.insert(sent.end(), more.begin(), more.end());
            return sent.size() >= command.size();
        },
        10'000);
    EXPECT_EQ(sent, command);
    EXPECT_EQ(form->Text("LblStatus"), "T.E.L.K packet sent");
}

TEST_F(StressTest, TenThousandPacketsArrivingWhileTheWindowIsBlockedAreAllShown)
{
    constexpr std::uint32_t kPackets = 10'000;
    std::vector<std::uint8_t> burst;
    for (std::uint32_t number = 1; number <= kPackets; ++number) {
        const std::vector<std::uint8_t> frame = Encode(NumberedFrame(number, kConsoleAddress));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    PseudoTerminal line;
    StartConsole(QString::fromStdString(line.SlavePath()));
    std::vector<std::uint32_t> delivered;
    library->on_received = [&](const PacketRecord& packet) { delivered.push_back(FrameNumber(packet)); };

    StallWindowThreadSoon(std::chrono::seconds(1));
    std::thread writer([&] { line.Write(burst); });
    const bool all_taken = WaitFor([&] { return library->bytes_in == burst.size(); });
    writer.join();
    ASSERT_TRUE(all_taken) << library->bytes_in << " of " << burst.size() << " bytes";
    // A few ticks empty the library's queues of the last bytes' packets.
    int ticks = 0;
    QObject::connect(&form->SPYTimer(), &telk::TickTimer::timeout, [&] { ++ticks; });
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(WaitFor([&] { return ticks >= 5 || (form->Ticks().Resting() && waited.elapsed() >= 50); }));

    std::vector<std::uint32_t> expected(kPackets);
    for (std::uint32_t i = 0; i < kPackets; ++i) expected[i] = i + 1;
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(MonitorFrameNumbers(form->Text("TxtSpy")), expected);
    EXPECT_EQ(FrameNumber(form->Module().RxPacket), kPackets);
    EXPECT_EQ(form->Text("Value"), "0");  // DB(1), the number's high byte
    EXPECT_EQ(Shown("Received.........: ", before.ReceivedPackets), static_cast<long>(kPackets));
    EXPECT_EQ(Shown("Total Bytes......: ", before.TotalBytes), static_cast<long>(burst.size()));
    EXPECT_EQ(form->Module().Statistics.UnshownCount - before.UnshownCount, 0);
}

// Whether any of this process's descriptors is still open on path.
TEST_F(StressTest, FarEndClosingMidFrameClosesThePortOnceAndLaterFramesAreNotSent)
{
    auto line = std::make_unique<PseudoTerminal>();
    const std::string device = line->SlavePath();
    reconnect = true;
    StartConsole(QString::fromStdString(device));
    int notifications = 0;
    QObject::connect(&serial, &SerialControl::OnComm, [&] { ++notifications; });

    std::vector<std::uint8_t> half = Encode(InitialCommand());
    half.resize(half.size() / 2);
    line->Write(half);
    ASSERT_TRUE(WaitFor([&] { return library->bytes_in == half.size(); }, 10'000)) << library->bytes_in;
    line.reset();

    ASSERT_TRUE(WaitFor([&] { return form->Text("LblStatus").rfind("Port 2 lost", 0) == 0; }, 10'000))
        << form->Text("LblStatus");
    // Another program may get the same /dev/pts number next: not reopened.
    EXPECT_EQ(form->Text("LblStatus"), "Port 2 lost");
    EXPECT_FALSE(form->ReconnectTimer().isActive());
    EXPECT_FALSE(serial.PortOpen());
    EXPECT_FALSE(DescriptorOpenOn(device)) << "the lost device is still held open";
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Ending());

    // A spinning port would keep notifying or reading; a closed one is quiet
    // while the timers go on ticking.
    const int notifications_at_loss = notifications;
    const std::uint64_t bytes_at_loss = library->bytes_in;
    int ticks = 0;
    QObject::connect(&form->SPYTimer(), &telk::TickTimer::timeout, [&] { ++ticks; });
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(WaitFor([&] { return ticks >= 50 || (form->Ticks().Resting() && waited.elapsed() >= 500); }, 30'000));
    EXPECT_EQ(notifications, notifications_at_loss);
    EXPECT_EQ(library->bytes_in, bytes_at_loss);
    EXPECT_EQ(Shown("Received.........: ", before.ReceivedPackets), 0);

    // Whatever is clicked afterwards is not handed to the library, and the
    // status line says so.
    const char* buttons[] = {"CMDsend", "DataSend", "Scan_on", "RE00", "TR10"};
    for (const char* button : buttons) {
        SCOPED_TRACE(button);
        const std::uint64_t frames_before = library->frames_out;
        Click(ButtonName::Checked(button));
        const int ticks_at_click = ticks;
        ASSERT_TRUE(WaitFor(
            [&] { return ticks >= ticks_at_click + 5 || (ticks > ticks_at_click && form->Ticks().Resting()); },
            10'000));
        EXPECT_EQ(library->frames_out, frames_before);
        EXPECT_EQ(form->Text("LblStatus"), "Not sent: serial port closed");
    }
    EXPECT_EQ(notifications, notifications_at_loss);
    EXPECT_TRUE(form->TxTimer().isActive());
}

void ExpectLineAsAtStartUp(const SerialControl& serial)
{
    const std::optional<termios> line = serial.DeviceSettings();
    ASSERT_TRUE(line.has_value());
    testing::ExpectConsoleLineSettings(*line);
    testing::ExpectModemLinesOff(serial);
}

// The device a link leads to, by the system's reckoning.
std::string LinkTarget(const QString& link)
{
    char* resolved = ::realpath(link.toLocal8Bit().constData(), nullptr);
    if (resolved == nullptr) return {};
    std::string target = resolved;
    ::free(resolved);
    return target;
}

// The node's frames as it logged them, one entry per "received:" line.
std::vector<std::string> NodeReceived(const std::string& log)
{
    std::vector<std::string> frames;
    const std::string head = "telk-node: received: ";
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + head.size())) {
        frames.push_back(log.substr(at + head.size(), log.find('\n', at) - at - head.size()));
    }
    return frames;
}

// The frame's monitor line may be due while the frame is still being
// written; the note must still follow that line.
TEST_F(StressTest, FrameCutShortAfterAMonitorTickGetsItsNoteRightAfterItsLine)
{
    PseudoTerminal line;
    StartConsole(QString::fromStdString(line.SlavePath()));
    ASSERT_TRUE(WaitFor([&] { return !form->Text("TxtStat").empty(); }, 10'000));
    Click("CMDsend");
    // Runs in the writer's first yield: a monitor tick, then the port goes.
    QTimer::singleShot(0, [&] {
        form->SPYTimer_Timer();
        serial.setPortOpen(false);
    });
    form->TxTimer_Timer();
    ASSERT_EQ(library->frames_out, 1u);
    form->SPYTimer_Timer();
    const std::string log = form->Text("TxtSpy");
    const std::string tail =
        "| 00001 | 00004 | 4 | 1 | 1 | 128 000 000 000 000 \r\n"
        "-- frame above not sent in full: 0 of " +
        std::to_string(library->last_frame_length) + " bytes written\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_EQ(Occurrences(log, "\r\n"), 2u);
}

// A frame goes to one opening of the port or not at all: a reconnect attempt
// that falls in the writer's yield after the port was lost waits for the
// frame to end, so its remaining bytes never reach the reopened line.
TEST_F(StressTest, PortLostMidFrameIsNotReopenedUntilTheFrameEnds)
{
    PseudoTerminal line;
    reconnect = true;
    StartConsole(QString::fromStdString(line.SlavePath()));
    ASSERT_TRUE(WaitFor([&] { return !form->Text("TxtStat").empty(); }, 10'000));
    Click("CMDsend");
    bool reopened_while_writing = false;
    QTimer::singleShot(0, [&] {
        serial.setPortOpen(false);
        form->ReconnectTimer_Timer();
        reopened_while_writing = serial.PortOpen();
    });
    form->TxTimer_Timer();
    ASSERT_EQ(library->frames_out, 1u);
    EXPECT_FALSE(reopened_while_writing);
    EXPECT_TRUE(line.Read(200).empty());

    form->ReconnectTimer_Timer();
    EXPECT_TRUE(serial.PortOpen());
}

// An adapter unplugged and plugged back: the device goes and comes again
// under the same name, while the console keeps running.
TEST_F(StressTest, PortComingBackUnderItsNameIsReopenedAndNothingStaleIsSent)
{
    QTemporaryDir folder;
    const QString link = folder.filePath("ttyTELK");
    auto node = std::make_unique<NodeProcess>(QStringList{"--no-pacing", "--verbose", "--link", link});
    reconnect = true;
    StartConsole(link);
    ExpectLineAsAtStartUp(serial);

    node.reset();
    ASSERT_TRUE(WaitFor([&] { return form->Text("LblStatus") == "Port 2 lost; retrying"; }, 10'000))
        << form->Text("LblStatus");
    EXPECT_TRUE(form->ReconnectTimer().isActive());
    // A command clicked while the port is away is dropped, not kept for the
    // node that comes back.
    Click("CMDsend");
    EXPECT_EQ(form->Text("LblStatus"), "Not sent: serial port closed");
    EXPECT_EQ(library->frames_out, 0u);

    node = std::make_unique<NodeProcess>(QStringList{"--no-pacing", "--verbose", "--link", link});
    ASSERT_TRUE(WaitFor([&] { return serial.PortOpen(); }, 10'000));
    EXPECT_EQ(form->Text("LblStatus"), "Port 2 reconnected: " + LinkTarget(link));
    EXPECT_FALSE(form->ReconnectTimer().isActive());
    ExpectLineAsAtStartUp(serial);
    EXPECT_TRUE(boxes.Empty());

    // Row 0 written and read back through the new line.
    const char* values[] = {"11", "22", "33", "44"};
    for (int column = 1; column <= 4; ++column) {
        form->Box(BoxName::Checked("T0" + std::to_string(column)))->setText(values[column - 1]);
    }
    Click("TR00");
    Click("RE00");
    ASSERT_TRUE(WaitFor([&] { return form->Text("R04") == "44"; }, 10'000)) << form->Text("R04");
    EXPECT_EQ(form->Text("R01"), "11");
    EXPECT_EQ(form->Text("R02"), "22");
    EXPECT_EQ(form->Text("R03"), "33");

    std::string node_log;
    ASSERT_TRUE(WaitFor(
        [&] {
            node_log += node->Process().readAllStandardError().toStdString();
            return NodeReceived(node_log).size() >= 2;
        },
        10'000));
    EXPECT_EQ(NodeReceived(node_log),
              (std::vector<std::string>{"SAD 1 DAD 4 NDB 5 EDM 4 ACK 1 CMD 1 DB 144 11 22 33 44",
                                        "SAD 1 DAD 4 NDB 5 EDM 4 ACK 1 CMD 1 DB 16 0 0 0 0"}));
}

TEST_F(StressTest, DeviceMissingAtStartUpWarnsOnceAndIsOpenedWhenItAppears)
{
    QTemporaryDir folder;
    const QString link = folder.filePath("ttyTELK");
    reconnect = true;
    StartConsole(link, TELK_Form1::StartOutcome::kRunningWithoutPort);
    EXPECT_EQ(boxes.exclamations, std::vector<std::string>{"No contact with COM-Port  2"});
    EXPECT_EQ(form->Text("LblStatus"), "");
    // Failed attempts show in the status line only, once, so that they do
    // not cover what the operator's clicks report.
    int ticks = 0;
    QObject::connect(&form->ReconnectTimer(), &QTimer::timeout, [&] { ++ticks; });
    ASSERT_TRUE(WaitFor([&] { return ticks >= 1; }, 10'000));
    EXPECT_EQ(form->Text("LblStatus"), "Port 2 closed; retrying");
    form->Label("LblStatus")->setText("something else");
    ASSERT_TRUE(WaitFor([&] { return ticks >= 2; }, 10'000));
    EXPECT_EQ(form->Text("LblStatus"), "something else");
    EXPECT_EQ(boxes.exclamations.size(), 1u);

    NodeProcess node({"--no-pacing", "--link", link});
    ASSERT_TRUE(WaitFor([&] { return serial.PortOpen(); }, 10'000));
    EXPECT_EQ(form->Text("LblStatus"), "Port 2 reconnected: " + LinkTarget(link));
    ExpectLineAsAtStartUp(serial);
    EXPECT_EQ(boxes.exclamations.size(), 1u);
    // The own address was registered on the way: the command goes from 1.
    Click("CMDsend");
    ASSERT_TRUE(WaitFor([&] { return form->Text("Value") == "128"; }, 10'000)) << form->Text("Value");
    EXPECT_NE(form->Text("TxtSpy").find("| 00001 | 00004 | 4 | 1 | 1 | 128 "), std::string::npos)
        << form->Text("TxtSpy");
}

// Without --reconnect the port is opened once: a device that is there again
// under its name stays unopened, and the status line keeps what it said.
void ExpectNotReopened(const SerialControl& serial, TELK_Form1& form, const std::string& status)
{
    EXPECT_FALSE(form.ReconnectTimer().isActive());
    // Two reconnect intervals with the device back.
    const auto until = std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(kReconnectIntervalMs);
    testing::WaitFor([&] { return serial.PortOpen() || std::chrono::steady_clock::now() >= until; });
    EXPECT_FALSE(serial.PortOpen());
    EXPECT_EQ(form.Text("LblStatus"), status);
}

TEST_F(StressTest, WithoutReconnectALostPortStaysClosedWhenItComesBack)
{
    QTemporaryDir folder;
    const QString link = folder.filePath("ttyTELK");
    auto node = std::make_unique<NodeProcess>(QStringList{"--no-pacing", "--link", link});
    StartConsole(link);

    node.reset();
    ASSERT_TRUE(WaitFor([&] { return form->Text("LblStatus").rfind("Port 2 lost", 0) == 0; }, 10'000));
    EXPECT_EQ(form->Text("LblStatus"), "Port 2 lost");
    node = std::make_unique<NodeProcess>(QStringList{"--no-pacing", "--link", link});
    ExpectNotReopened(serial, *form, "Port 2 lost");
}

TEST_F(StressTest, WithoutReconnectADeviceMissingAtStartUpIsNotOpenedWhenItAppears)
{
    QTemporaryDir folder;
    const QString link = folder.filePath("ttyTELK");
    StartConsole(link, TELK_Form1::StartOutcome::kRunningWithoutPort);
    EXPECT_EQ(boxes.exclamations, std::vector<std::string>{"No contact with COM-Port  2"});
    NodeProcess node({"--no-pacing", "--link", link});
    ExpectNotReopened(serial, *form, "");
    EXPECT_EQ(boxes.exclamations.size(), 1u);
}

TEST_F(StressTest, NodeScanningEveryMillisecondThroughAStallOfTheWindowLosesNoPacket)
{
    const std::uint64_t target = FromEnvironment("TELK_STRESS_FLOOD_PACKETS", 5000);
    NodeProcess node({"--no-pacing", "--scan-period", "1", "--verbose"});
    StartConsole(node.TerminalPath());

    // Scan values follow 0..15, 20..255 and start again at 0.
    std::uint64_t scan_packets = 0;
    std::uint64_t out_of_sequence = 0;
    int last_value = -1;
    library->on_received = [&](const PacketRecord& packet) {
        if (packet.CMD != 0) return;
        ++scan_packets;
        const int value = packet.DB[0];
        const int expected = last_value < 0 ? 0 : last_value == 15 ? 20 : (last_value + 1) % 256;
        if (value != expected) ++out_of_sequence;
        last_value = value;
    };
    std::string node_log;
    const auto read_node_log = [&] { node_log += node.Process().readAllStandardError().toStdString(); };

    Click("Scan_on");
    ASSERT_TRUE(WaitFor([&] { return scan_packets >= 100; })) << scan_packets << " scan packets";
    StallWindowThreadSoon(std::chrono::seconds(1));
    ASSERT_TRUE(WaitFor([&] {
        read_node_log();
        return scan_packets >= target;
    })) << scan_packets
        << " scan packets";
    Click("Scan_off");
    ASSERT_TRUE(WaitFor([&] { return form->Text("Pointer") == "254"; }, 30'000)) << form->Text("Pointer");
    const std::string last_answer = "telk-node: sent: SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 1 DB 254";
    ASSERT_TRUE(WaitFor(
        [&] {
            read_node_log();
            return node_log.find(last_answer) != std::string::npos;
        },
        30'000));
    const auto node_sent = static_cast<long>(Occurrences(node_log, "telk-node: sent: "));
    const auto node_scans = static_cast<long>(Occurrences(node_log, "sent: SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 0 "));
    const long transmitted = 2;
    const auto dropped = [&] { return long{form->Module().Statistics.UnshownCount - before.UnshownCount}; };
    ASSERT_TRUE(WaitFor(
        [&] {
            return Shown("Total Packets....: ", before.TotalPackets) == node_sent + transmitted &&
                   static_cast<long>(library->received + library->monitored) + dropped() == 2 * node_sent + transmitted;
        },
        30'000))
        << form->Text("TxtStat");

    // Every packet the node sent reached the library and the window, none
    // dropped although the window thread stood still for a second.
    EXPECT_EQ(Shown("Received.........: ", before.ReceivedPackets), node_sent);
    EXPECT_EQ(Shown("Transmitted......: ", before.TransmittedPackets), transmitted);
    EXPECT_EQ(Shown("Rejected Packets.: ", before.RejectedPackets), 0);
    EXPECT_EQ(dropped(), 0);
    EXPECT_EQ(static_cast<long>(library->received), node_sent);
    EXPECT_EQ(static_cast<long>(library->monitored), node_sent + transmitted);
    EXPECT_EQ(out_of_sequence, 0u);
    EXPECT_EQ(static_cast<long>(scan_packets), node_scans);
    const auto shown_scans = static_cast<long>(Occurrences(form->Text("TxtSpy"), "| 00004 | 00001 | 4 | 0 | 0 | "));
    EXPECT_EQ(shown_scans, node_scans);
    RecordProperty("scan_packets", std::to_string(node_scans));
    RecordProperty("dropped", std::to_string(dropped()));
}

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
