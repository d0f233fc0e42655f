// The transmit pump and frame writer with the scripted library and a host
// that records every window and port operation in order; and one frame cut
// short by a vanishing pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "line_texts.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "serial_receive.h"
#include "transmit_pump.h"

namespace telk {
namespace {

using testing::EnsureApplication;
using testing::PseudoTerminal;
using testing::PumpEvents;
using testing::PumpEventsUntil;
using testing::ScriptedLibrary;

// An outcome in the test's own words, independent of the window's texts.
std::string Describe(const FrameOutcome& outcome)
{
    const std::string of = std::to_string(outcome.written) + "/" + std::to_string(outcome.length);
    switch (outcome.result) {
    case FrameOutcome::Result::kSent: return "sent " + of;
    case FrameOutcome::Result::kTooLong: return "too long " + of;
    case FrameOutcome::Result::kPortClosed: return "port closed " + of;
    case FrameOutcome::Result::kByteRefused: return "refused after " + of;
    case FrameOutcome::Result::kPortLost: return "lost after " + of;
    case FrameOutcome::Result::kAbandoned: return "abandoned " + of;
    }
    return "?";
}

class RecordingHost : public FrameWriterHost {
public:
    std::vector<std::string> events;
    bool port_open = true;
    int fail_at_byte = -1;  // index among all bytes handed over
    bool ending = false;
    std::function<void(int)> on_yield;

    void SetTxTimerEnabled(bool enabled) override { events.push_back(enabled ? "timer on" : "timer off"); }
    void YieldToEvents() override
    {
        events.push_back("yield");
        if (on_yield) on_yield(yields_++);
    }
    bool ProgramEnding() const override { return ending; }
    bool PortOpen() const override { return port_open; }
    bool OutputByte(std::uint8_t byte) override
    {
        if (bytes_++ == fail_at_byte) return false;
        events.push_back("byte " + std::to_string(byte));
        written.push_back(byte);
        return true;
    }
    void FrameWritten(const FrameOutcome& outcome) override { events.push_back("status " + Describe(outcome)); }
    void FrameNotSentInFull(std::uint64_t monitor_entry, const FrameOutcome& outcome) override
    {
        events.push_back("not sent in full: " + Describe(outcome));
        cut_entries.push_back(monitor_entry);
    }

    void WritingFrame(std::optional<std::uint64_t> monitor_entry) override
    {
        // With the number of events before it, to place it among them.
        writing.push_back((monitor_entry ? std::to_string(*monitor_entry) : std::string("done")) + " after " +
                          std::to_string(events.size()));
    }

    std::vector<std::uint8_t> written;
    std::vector<std::uint64_t> cut_entries;
    std::vector<std::string> writing;

private:
    int yields_ = 0;
    int bytes_ = 0;
};

TxFrame Frame(std::vector<std::uint8_t> bytes)
{
    TxFrame frame{};
    frame.Length = static_cast<std::int16_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) frame.Data[i] = bytes[i];
    return frame;
}

std::string Sent(int length) { return "status sent " + std::to_string(length) + "/" + std::to_string(length); }

class TransmitPumpTest : public ::testing::Test {
protected:
    void Tick() { TxTimer_Timer(library, *frame, host, room); }

    ScriptedLibrary library;
    LibraryQueueRoom room;
    RecordingHost host;
    // Alone on the heap, so that a read past Data[1041] is caught by ASan.
    std::unique_ptr<TxFrame> frame = std::make_unique<TxFrame>();
};

TEST_F(TransmitPumpTest, NoFrameAsksOnceAndWritesNothing)
{
    Tick();
    EXPECT_EQ(library.calls, std::vector<std::string>{"GetTXPacket"});
    EXPECT_EQ(host.events, std::vector<std::string>{"timer on"});
}

TEST_F(TransmitPumpTest, WaitingFramesGoOutBackToBackInOneTick)
{
    library.frames.push_back(Frame({1, 2}));
    library.frames.push_back(Frame({9}));
    Tick();
    EXPECT_EQ(host.events, (std::vector<std::string>{"timer off", "yield", "byte 1", "yield", "byte 2", Sent(2),
                                                     "timer off", "yield", "byte 9", Sent(1), "timer on"}));
    EXPECT_EQ(library.calls, std::vector<std::string>(3, "GetTXPacket"));
}

TEST_F(TransmitPumpTest, RequestQueuedDuringAYieldFollowsWithoutInterleaving)
{
    library.frames.push_back(Frame({10, 11, 12}));
    host.on_yield = [this](int yield) {
        if (yield != 0) return;
        TxRequest request{};
        library.SendData(request);
        library.frames.push_back(Frame({20, 21}));
    };
    Tick();
    EXPECT_EQ(host.written, (std::vector<std::uint8_t>{10, 11, 12, 20, 21}));
    EXPECT_EQ(library.calls, (std::vector<std::string>{"GetTXPacket", "SendData", "GetTXPacket", "GetTXPacket"}));
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), Sent(3)), 1);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), Sent(2)), 1);
    EXPECT_EQ(host.events.back(), "timer on");
}

struct LengthRow {
    int length;
    int bytes_written;
    bool reported_sent;
};

void PrintTo(const LengthRow& row, std::ostream* out) { *out << "Length " << row.length; }

class FrameLength : public TransmitPumpTest, public ::testing::WithParamInterface<LengthRow> {};

TEST_P(FrameLength, WritesExactlyTheFramesBytes)
{
    const LengthRow row = GetParam();
    TxFrame source{};
    for (int i = 0; i < TELK_MAX_FRAME_BYTES; ++i) source.Data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    source.Length = static_cast<std::int16_t>(row.length);
    library.frames.push_back(source);
    Tick();

    const std::vector<std::uint8_t> expected(source.Data, source.Data + row.bytes_written);
    EXPECT_EQ(host.written, expected);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "yield"), row.bytes_written);
    const std::size_t count = host.events.size();
    if (row.reported_sent) {
        EXPECT_EQ(host.events[count - 2], "status sent " + std::to_string(row.bytes_written) + "/" +
                                              std::to_string(row.length));
    } else {
        ASSERT_GE(count, 3u);
        const std::string too_long = "too long 0/" + std::to_string(row.length);
        EXPECT_EQ(host.events[count - 3], "status " + too_long);
        EXPECT_EQ(host.events[count - 2], "not sent in full: " + too_long);
    }
    EXPECT_EQ(host.events.back(), "timer on");
}

INSTANTIATE_TEST_SUITE_P(Table, FrameLength,
                         ::testing::Values(LengthRow{0, 0, true}, LengthRow{-5, 0, true}, LengthRow{3, 3, true},
                                           LengthRow{1042, 1042, true}, LengthRow{1043, 0, false},
                                           LengthRow{32767, 0, false}),
                         testing::PrintedCaseName());

struct FailureRow {
    const char* name;
    bool port_open;
    int fail_at_byte;
    std::vector<std::uint8_t> written;
    const char* outcome;
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class FailedFrame : public TransmitPumpTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailedFrame, IsDroppedNotReportedAsSentAndThePumpGoesOn)
{
    const FailureRow& row = GetParam();
    host.port_open = row.port_open;
    host.fail_at_byte = row.fail_at_byte;
    library.frames.push_back(Frame({1, 2, 3}));
    library.frames.push_back(Frame({4, 5}));
    Tick();

    EXPECT_EQ(host.written, row.written);
    std::vector<std::string> statuses;
    for (const std::string& event : host.events) {
        if (event.rfind("status ", 0) == 0) statuses.push_back(event);
    }
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], std::string("status ") + row.outcome);
    EXPECT_EQ(statuses[1], row.port_open ? Sent(2) : "status port closed 0/2");
    // The first frame's monitor line gets its note; the second, if it went
    // out, none.
    const std::string cut = std::string("not sent in full: ") + row.outcome;
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), cut), host.events.end()) << cut;
    EXPECT_EQ(host.cut_entries.front(), 0u);
    EXPECT_EQ(host.cut_entries.size(), row.port_open ? 1u : 2u);
    EXPECT_EQ(library.calls, std::vector<std::string>(3, "GetTXPacket"));
    EXPECT_EQ(host.events.back(), "timer on");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedFrame,
    ::testing::Values(FailureRow{"PortClosed", false, -1, {}, "port closed 0/3"},
                      FailureRow{"WriteFails", true, 1, {1, 4, 5}, "refused after 1/3"}),
    [](const auto& info) { return std::string(info.param.name); });

// GetTXPacket puts a copy of each frame on the library's monitor queue; one
// taken while that queue is full would never be logged.
TEST_F(TransmitPumpTest, FramesWaitInTheLibraryWhileTheMonitorQueueIsFull)
{
    for (int i = 0; i < 255; ++i) room.CountReceivedFrame();
    library.frames.push_back(Frame({1}));
    library.frames.push_back(Frame({2}));
    host.port_open = false;
    // The frame left behind is asked for again at the next tick.
    Tick();
    EXPECT_EQ(library.calls, std::vector<std::string>{"GetTXPacket"});
    EXPECT_EQ(library.frames.size(), 1u);
    // Entries 0..254 are the received frames; the dropped frame is the 256th.
    EXPECT_EQ(host.cut_entries, std::vector<std::uint64_t>{255});
    EXPECT_EQ(host.events.back(), "timer on");

    room.MonitorQueueEmptied();
    Tick();
    EXPECT_TRUE(library.frames.empty());
    EXPECT_EQ(host.cut_entries, (std::vector<std::uint64_t>{255, 256}));
}

// The window holds the monitor line of the frame in writing back until the
// writer is done with it, so that a note can follow it.
TEST_F(TransmitPumpTest, TheFrameInWritingIsNamedByItsMonitorEntryUntilItIsDone)
{
    for (int i = 0; i < 3; ++i) room.CountReceivedFrame();
    library.frames.push_back(Frame({1, 2}));
    library.frames.push_back(Frame({9}));
    Tick();
    // Events: timer off, yield, byte, yield, byte, sent; timer off, yield, byte, sent, timer on.
    EXPECT_EQ(host.writing, (std::vector<std::string>{"3 after 1", "done after 6", "4 after 7", "done after 10"}));
}

TEST_F(TransmitPumpTest, ClosingTheWindowMidFrameStopsAtOnce)
{
    library.frames.push_back(Frame({1, 2, 3, 4}));
    library.frames.push_back(Frame({5}));
    host.on_yield = [this](int yield) {
        if (yield == 2) host.ending = true;
    };
    Tick();
    EXPECT_EQ(host.events, (std::vector<std::string>{"timer off", "yield", "byte 1", "yield", "byte 2", "yield"}));
    EXPECT_EQ(library.calls, std::vector<std::string>{"GetTXPacket"});
}

// The window's side of the writer over the real control: yields run the
// event loop, where the receive handler sees the port go.
class PortHost : public FrameWriterHost {
public:
    explicit PortHost(SerialControl& port) : port_(port) {}
    std::vector<std::string> statuses;
    bool timer_on = true;
    std::function<void(int)> on_yield;

    void SetTxTimerEnabled(bool enabled) override { timer_on = enabled; }
    void YieldToEvents() override
    {
        if (on_yield) on_yield(yields_++);
        QCoreApplication::processEvents();
    }
    bool ProgramEnding() const override { return false; }
    bool PortOpen() const override { return port_.PortOpen(); }
    bool OutputByte(std::uint8_t byte) override { return port_.Output(QByteArray(1, static_cast<char>(byte))); }
    void FrameWritten(const FrameOutcome& outcome) override { statuses.push_back(Describe(outcome)); }

private:
    SerialControl& port_;
    int yields_ = 0;
};

TEST(TransmitPumpOnPort, LineVanishingMidFrameIsHandledOnceWithoutSpinning)
{
    EnsureApplication();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Valid());
    SerialControl port;
    port.setCommPort(2);
    port.SetDeviceOverride(QString::fromStdString(pty.SlavePath()));
    port.setInputLen(1);
    port.setRThreshold(1);
    port.setDTREnable(false);
    port.setRTSEnable(false);
    port.setPortOpen(true);

    ScriptedLibrary library;
    PortHost host(port);
    ReceiveFeed feed;
    int lost_notifications = 0;
    QObject::connect(&port, &SerialControl::OnComm, [&] {
        if (port.CommEvent() == kCommEventPortLost) ++lost_notifications;
        if (Serial_OnComm(port, library, feed) == ReceiveOutcome::kPortLost) host.statuses.push_back(PortLostText(port.CommPort(), port.PortLoss()));
    });
    host.on_yield = [&](int yield) {
        if (yield == 5) pty.CloseMaster();
    };
    library.frames.push_back(Frame(std::vector<std::uint8_t>(20, 0x55)));
    TxFrame frame{};
    TxTimer_Timer(library, frame, host, feed.Room());

    ASSERT_TRUE(PumpEventsUntil([&] { return lost_notifications > 0; }));
    PumpEvents(20);
    EXPECT_EQ(lost_notifications, 1);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(host.timer_on);
    const auto starts_with = [&](const char* head) {
        return std::count_if(host.statuses.begin(), host.statuses.end(),
                             [&](const std::string& status) { return status.rfind(head, 0) == 0; });
    };
    EXPECT_EQ(starts_with("lost after 5/20"), 1);
    EXPECT_EQ(starts_with("Port 2 lost"), 1);
    EXPECT_EQ(starts_with("sent "), 0);

    // The pump keeps running on the closed port and drops what comes, so
    // nothing is left to reach a node that is plugged back in later.
    library.frames.push_back(Frame({1}));
    TxTimer_Timer(library, frame, host, feed.Room());
    EXPECT_TRUE(library.frames.empty());
    EXPECT_EQ(host.statuses.back(), "port closed 0/1");
    EXPECT_TRUE(host.timer_on);
}

}  // namespace
}  // namespace telk
