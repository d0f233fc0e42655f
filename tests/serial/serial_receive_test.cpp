// The receive handler against a real pseudo-terminal and the scripted
// library: every byte once and in order, held back in the port while the
// library's queues are full, other events ignored, a lost port closed and
// reported.
#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

#include "open_descriptors.h"
#include "line_texts.h"
#include "console_port.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "serial_receive.h"

namespace telk {
namespace {

using testing::DescriptorOpenOn;
using testing::EnsureApplication;
using testing::PseudoTerminal;
using testing::PumpEvents;
using testing::PumpEventsUntil;
using testing::ScriptedLibrary;
using testing::SetUpConsolePort;

class SerialReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(pty.Valid());
        SetUpConsolePort(port, QString::fromStdString(pty.SlavePath()));
    }

    void HandleNotifications()
    {
        QObject::connect(&port, &SerialControl::OnComm, [this] {
            ++notifications;
            if (Serial_OnComm(port, library, feed) == ReceiveOutcome::kPortLost) statuses.push_back(PortLostText(port.CommPort(), port.PortLoss()));
        });
    }

    PseudoTerminal pty;
    SerialControl port;
    ScriptedLibrary library;
    ReceiveFeed feed;
    std::vector<std::string> statuses;
    int notifications = 0;
};

TEST_F(SerialReceiveTest, EveryByteReachesTheLibraryOnceInOrder)
{
    HandleNotifications();
    port.setPortOpen(true);
    std::vector<std::int16_t> expected;
    QByteArray bytes;
    for (int value = 0; value < 256; ++value) {
        expected.push_back(static_cast<std::int16_t>(value));
        bytes.append(static_cast<char>(value));
    }
    // Two writes, so that notifications meet several bytes at once.
    pty.Write(bytes.left(100));
    pty.Write(bytes.mid(100));
    ASSERT_TRUE(PumpEventsUntil([&] { return library.received_bytes.size() >= expected.size(); }));
    PumpEvents(3);
    EXPECT_EQ(library.received_bytes, expected);
    EXPECT_EQ(library.calls, std::vector<std::string>(expected.size(), "RXByteIn"));
    EXPECT_TRUE(statuses.empty());
}

// Two-byte frames (a data byte and 0x7E, which the library reports as a
// completed frame), numbered by their data byte.
QByteArray NumberedFrames(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes.append(static_cast<char>(i % 100));
        bytes.append('\x7E');
    }
    return bytes;
}

std::vector<std::int16_t> FrameBytes(int first, int count)
{
    std::vector<std::int16_t> bytes;
    for (int i = first; i < first + count; ++i) {
        bytes.push_back(static_cast<std::int16_t>(i % 100));
        bytes.push_back(0x7E);
    }
    return bytes;
}

TEST_F(SerialReceiveTest, BytesWaitInThePortWhileTheLibrarysQueuesAreFull)
{
    library.frame_end_byte = 0x7E;
    HandleNotifications();
    port.setPortOpen(true);
    pty.Write(NumberedFrames(300));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() + library.received_bytes.size() >= 600; }));
    PumpEvents(3);
    // Both queues hold 256 packets: the 257th frame stays in the port.
    EXPECT_EQ(library.received_bytes, FrameBytes(0, 256));
    EXPECT_EQ(port.InBufferCount(), 88);

    // Emptying one queue is not enough: every frame goes to the monitor too.
    feed.Room().ReceiveQueueEmptied();
    feed.FeedHeldBack(port, library);
    EXPECT_EQ(library.received_bytes.size(), 512u);

    // No new notification comes for bytes already waiting; the next tick
    // after both queues were drained takes them.
    feed.Room().MonitorQueueEmptied();
    feed.FeedHeldBack(port, library);
    EXPECT_EQ(library.received_bytes, FrameBytes(0, 300));
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SerialReceiveTest, BytesAlreadyTakenFromThePortAreFedFirst)
{
    library.frame_end_byte = 0x7E;
    port.setInputLen(0);
    port.setPortOpen(true);
    for (int i = 0; i < 255; ++i) feed.Room().CountReceivedFrame();
    pty.Write(NumberedFrames(3));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 6; }));
    // One Input takes all six bytes; the room ends after the first frame.
    feed.FeedWaiting(port, library);
    EXPECT_EQ(library.received_bytes, FrameBytes(0, 1));
    pty.Write(NumberedFrames(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 2; }));
    feed.Room().ReceiveQueueEmptied();
    feed.Room().MonitorQueueEmptied();
    feed.FeedHeldBack(port, library);
    std::vector<std::int16_t> expected = FrameBytes(0, 3);
    const std::vector<std::int16_t> fourth = FrameBytes(0, 1);
    expected.insert(expected.end(), fourth.begin(), fourth.end());
    EXPECT_EQ(library.received_bytes, expected);
}

TEST_F(SerialReceiveTest, NonReceiveEventCallsNothingAndLeavesTheBytes)
{
    port.setRThreshold(0);
    port.setPortOpen(true);
    pty.Write("\x01\x02");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 2; }));
    ASSERT_NE(port.CommEvent(), kCommEventReceive);
    EXPECT_EQ(Serial_OnComm(port, library, feed), ReceiveOutcome::kHandled);
    EXPECT_TRUE(library.calls.empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(port.InBufferCount(), 2);
}

TEST_F(SerialReceiveTest, LostPortIsClosedAndReportedOnce)
{
    HandleNotifications();
    port.setPortOpen(true);
    pty.Write("\x07");
    ASSERT_TRUE(PumpEventsUntil([&] { return !library.received_bytes.empty(); }));
    pty.CloseMaster();
    ASSERT_TRUE(PumpEventsUntil([&] { return !statuses.empty(); }));
    PumpEvents(20);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(DescriptorOpenOn(pty.SlavePath())) << "the lost device is still held open";
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].rfind("Port 2 lost", 0), 0u) << statuses[0];
    EXPECT_NE(statuses[0].find(pty.SlavePath()), std::string::npos) << statuses[0];
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(library.received_bytes, std::vector<std::int16_t>{7});
}

// The line tools' way: all waiting bytes at once, the runs between
// delimiters in one call, the room looked at before each delimiter.
TEST_F(SerialReceiveTest, RunsBetweenDelimitersGoInOneCallAndStopOnlyAtADelimiter)
{
    library.takes_runs = true;
    library.frame_end_byte = 0x00;
    port.setInputLen(0);
    port.setPortOpen(true);
    for (int i = 0; i < 255; ++i) feed.Room().CountReceivedFrame();
    pty.Write(QByteArray("\x01\x02\x03\x00\x04\x00\x05\x06", 8));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 8; }));
    // The first delimiter completes the 256th frame: the queues are full.
    feed.FeedWaiting(port, library);
    EXPECT_EQ(library.received_bytes, (std::vector<std::int16_t>{1, 2, 3, 0}));
    EXPECT_EQ(library.calls, (std::vector<std::string>{"RXBytesIn 3", "RXByteIn"}));
    EXPECT_TRUE(feed.HeldBack());

    library.calls.clear();
    feed.Room().ReceiveQueueEmptied();
    feed.Room().MonitorQueueEmptied();
    feed.FeedHeldBack(port, library);
    EXPECT_EQ(library.received_bytes, (std::vector<std::int16_t>{1, 2, 3, 0, 4, 0, 5, 6}));
    // A lone byte goes on its own.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"RXByteIn", "RXByteIn", "RXBytesIn 2"}));
    EXPECT_FALSE(feed.HeldBack());
}

}  // namespace
}  // namespace telk
