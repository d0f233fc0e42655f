// The local line on a pseudo-terminal as its far end sees it: the speed,
// stop bits and handshaking asked for, output far larger than the device
// takes at once, a hang-up with output still queued, and received bytes
// held for a tick until they are asked for.
#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console_port.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "serial_control.h"

namespace telk {
namespace {

// The kernel's second terminal record (asm/termbits.h), written out here:
// it holds the speed as a number, also one with no B constant.
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);

class LocalLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::EnsureApplication();
        ASSERT_TRUE(pty.Valid());
        testing::SetUpConsolePort(port, QString::fromStdString(pty.SlavePath()));
        QObject::connect(&port, &SerialControl::OnComm, [this] { events.push_back(port.CommEvent()); });
        QObject::connect(&port, &SerialControl::ReceiveWaiting, [this] { ++waiting_told; });
    }

    testing::PseudoTerminal pty;
    SerialControl port;
    std::vector<std::int16_t> events;
    int waiting_told = 0;
};

struct LineSettingsRow {
    const char* settings;
    std::int32_t handshaking;
    speed_t bit_rate;
    bool two_stop_bits;
    bool rts_cts;
    bool xon_xoff;
};

class LineSettingsOnTheFarEnd : public LocalLineTest, public ::testing::WithParamInterface<LineSettingsRow> {};

// Termios requests on the master act on, and read, the slave's settings.
TEST_P(LineSettingsOnTheFarEnd, AreWhatWasAsked)
{
    const LineSettingsRow row = GetParam();
    port.setSettings(row.settings);
    port.setHandshaking(row.handshaking);
    port.setPortOpen(true);
    ASSERT_TRUE(port.PortOpen());
    KernelTermios2 line{};
    ASSERT_EQ(::ioctl(pty.MasterFd(), kGetTermios2, &line), 0);
    EXPECT_EQ(line.c_ospeed, row.bit_rate);
    EXPECT_EQ(line.c_ispeed, row.bit_rate);
    EXPECT_EQ(line.c_cflag & 060, 060u) << "8 data bits (CS8)";
    EXPECT_EQ(line.c_cflag & 0400, 0u) << "parity (PARENB)";
    EXPECT_EQ((line.c_cflag & 0100) != 0, row.two_stop_bits) << "two stop bits (CSTOPB)";
    EXPECT_EQ((line.c_cflag & 020000000000) != 0, row.rts_cts) << "RTS/CTS (CRTSCTS)";
    EXPECT_EQ(line.c_iflag & (02000 | 010000 | 04000), row.xon_xoff ? (02000u | 010000u) : 0u)
        << "XON/XOFF both ways (IXON, IXOFF), not restarted by any byte (IXANY)";
}

INSTANTIATE_TEST_SUITE_P(Table, LineSettingsOnTheFarEnd,
                         ::testing::Values(LineSettingsRow{"115200,N,8,2", 0, 115200, true, false, false},
                                           LineSettingsRow{"1200,N,8,1", 1, 1200, false, false, true},
                                           LineSettingsRow{"57600,N,8,1", 2, 57600, false, true, false},
                                           LineSettingsRow{"4800,N,8,1.5", 3, 4800, false, true, false},
                                           LineSettingsRow{"250000,N,8,1", 0, 250000, false, false, false},
                                           LineSettingsRow{"31250,N,8,2", 1, 31250, true, false, true}));

TEST_F(LocalLineTest, OutputLargerThanTheDeviceTakesAllArrivesInOrder)
{
    port.setPortOpen(true);
    QByteArray sent;
    for (int i = 0; i < 256 * 1024; ++i) sent.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
    // Far more than the pseudo-terminal's buffer, written with nobody reading.
    ASSERT_TRUE(port.Output(sent));
    ASSERT_TRUE(port.Output("end"));
    sent.append("end");
    QByteArray received;
    ASSERT_TRUE(testing::PumpEventsUntil(
        [&] {
            char buffer[8192];
            ssize_t got = 0;
            while ((got = ::read(pty.MasterFd(), buffer, sizeof buffer)) > 0) received.append(buffer, got);
            return received.size() >= sent.size();
        },
        5000));
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_TRUE(events.empty());
}

TEST_F(LocalLineTest, HangUpWithOutputStillQueuedIsALoss)
{
    port.setPortOpen(true);
    ASSERT_TRUE(port.Output(QByteArray(256 * 1024, 'x')));
    pty.CloseMaster();
    ASSERT_TRUE(testing::PumpEventsUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kCommEventPortLost});
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(port.Output("x"));
}

TEST_F(LocalLineTest, HeldBytesAreToldOnceAndRaisedWhenAskedFor)
{
    port.SetReceiveHeldForTick(true);
    port.setPortOpen(true);
    pty.Write("ab");
    ASSERT_TRUE(testing::PumpEventsUntil([&] { return waiting_told > 0; }));
    pty.Write("cd");
    ASSERT_TRUE(testing::PumpEventsUntil([&] { return port.InBufferCount() == 4; }));
    testing::PumpEvents(5);
    EXPECT_EQ(waiting_told, 1);
    EXPECT_TRUE(events.empty());

    port.DeliverHeldReceive();
    EXPECT_EQ(events, std::vector<std::int16_t>{kCommEventReceive});
    port.setInputLen(0);
    EXPECT_EQ(port.Input(), "abcd");
    // Nothing more held: asking again raises nothing.
    port.DeliverHeldReceive();
    EXPECT_EQ(events.size(), 1u);

    // Read empty, the line tells of the next arrival again.
    pty.Write("e");
    ASSERT_TRUE(testing::PumpEventsUntil([&] { return waiting_told == 2; }));
    port.DeliverHeldReceive();
    EXPECT_EQ(port.Input(), "e");
}

TEST_F(LocalLineTest, ALossIsNotHeldForTheTick)
{
    port.SetReceiveHeldForTick(true);
    port.setPortOpen(true);
    pty.CloseMaster();
    ASSERT_TRUE(testing::PumpEventsUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kCommEventPortLost});
    EXPECT_FALSE(port.PortOpen());
}

}  // namespace
}  // namespace telk
