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
#include "pty_pair.h"
#include "scripted_library.h"
#include "serial_receive.h"
#include "transmit_pump.h"

namespace telk {
namespace {

using testing::EnsureApplication;
using testing::PtyPair;
using testing::PumpEvents;
using testing::PumpEventsUntil;
using testing::ScriptedLibrary;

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
    void SetStatus(const std::string& text) override { events.push_back("status " + text); }

    std::vector<std::uint8_t> written;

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

const std::string kSent = std::string("status ") + kStatusPacketSent;

class TransmitPumpTest : public ::testing::Test {
protected:
    void Tick() { TxTimer_Timer(library, *frame, host); }

    ScriptedLibrary library;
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
    EXPECT_EQ(host.events, (std::vector<std::string>{"timer off", "yield", "byte 1", "yield", "byte 2", kSent,
                                                     "timer off", "yield", "byte 9", kSent, "timer on"}));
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
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"GetTXPacket", "SendData", "GetTXPacket", "GetTXPacket"}));
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), kSent), 2);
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
    const std::string status = host.events[host.events.size() - 2];
    if (row.reported_sent) {
        EXPECT_EQ(status, kSent);
    } else {
        EXPECT_NE(status.find("refused"), std::string::npos) << status;
        EXPECT_NE(status.find(std::to_string(row.length)), std::string::npos) << status;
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
    EXPECT_EQ(statuses[0].rfind("status Packet not sent: ", 0), 0u) << statuses[0];
    EXPECT_EQ(statuses[1], row.port_open ? kSent : statuses[0]);
    EXPECT_EQ(library.calls, std::vector<std::string>(3, "GetTXPacket"));
    EXPECT_EQ(host.events.back(), "timer on");
}

INSTANTIATE_TEST_SUITE_P(Table, FailedFrame,
                         ::testing::Values(FailureRow{"PortClosed", false, -1, {}},
                                           FailureRow{"WriteFails", true, 1, {1, 4, 5}}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    void SetStatus(const std::string& text) override { statuses.push_back(text); }

private:
    SerialControl& port_;
    int yields_ = 0;
};

TEST(TransmitPumpOnPort, LineVanishingMidFrameIsHandledOnceWithoutSpinning)
{
    EnsureApplication();
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialControl port;
    port.setCommPort(2);
    port.setDeviceOverride(pty.slavePath());
    port.setInputLen(1);
    port.setRThreshold(1);
    port.setDTREnable(false);
    port.setRTSEnable(false);
    port.setPortOpen(true);

    ScriptedLibrary library;
    PortHost host(port);
    int lost_notifications = 0;
    QObject::connect(&port, &SerialControl::OnComm, [&] {
        if (port.CommEvent() == kCommEventPortLost) ++lost_notifications;
        Serial_OnComm(port, library, [&](const std::string& text) { host.statuses.push_back(text); });
    });
    host.on_yield = [&](int yield) {
        if (yield == 5) pty.CloseMaster();
    };
    library.frames.push_back(Frame(std::vector<std::uint8_t>(20, 0x55)));
    TxFrame frame{};
    TxTimer_Timer(library, frame, host);

    ASSERT_TRUE(PumpEventsUntil([&] { return lost_notifications > 0; }));
    PumpEvents(20);
    EXPECT_EQ(lost_notifications, 1);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(host.timer_on);
    const auto starts_with = [&](const char* head) {
        return std::count_if(host.statuses.begin(), host.statuses.end(),
                             [&](const std::string& status) { return status.rfind(head, 0) == 0; });
    };
    EXPECT_EQ(starts_with("Packet not sent: "), 1);
    EXPECT_EQ(starts_with("Port 2 lost"), 1);
    EXPECT_EQ(starts_with(kStatusPacketSent), 0);

    // The pump keeps running on the closed port and drops what comes.
    library.frames.push_back(Frame({1}));
    TxTimer_Timer(library, frame, host);
    EXPECT_EQ(host.statuses.back(), "Packet not sent: port not open");
    EXPECT_TRUE(host.timer_on);
}

}  // namespace
}  // namespace telk
