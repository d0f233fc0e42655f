// The receive handler against a real pseudo-terminal and the scripted
// library: every byte once and in order, other events ignored, a lost port
// closed and reported.
#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

#include "open_descriptors.h"
#include "pty_pair.h"
#include "scripted_library.h"
#include "serial_receive.h"

namespace telk {
namespace {

using testing::DescriptorOpenOn;
using testing::EnsureApplication;
using testing::PtyPair;
using testing::PumpEvents;
using testing::SetUpConsolePort;
using testing::PumpEventsUntil;
using testing::ScriptedLibrary;

class SerialReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(pty.valid());
        SetUpConsolePort(port, pty.slavePath());
    }

    void HandleNotifications()
    {
        QObject::connect(&port, &SerialControl::OnComm, [this] {
            ++notifications;
            Serial_OnComm(port, library, [this](const std::string& text) { statuses.push_back(text); });
        });
    }

    PtyPair pty;
    SerialControl port;
    ScriptedLibrary library;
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
    pty.WriteMaster(bytes.left(100));
    pty.WriteMaster(bytes.mid(100));
    ASSERT_TRUE(PumpEventsUntil([&] { return library.received_bytes.size() >= expected.size(); }));
    PumpEvents(3);
    EXPECT_EQ(library.received_bytes, expected);
    EXPECT_EQ(library.calls, std::vector<std::string>(expected.size(), "RXByteIn"));
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SerialReceiveTest, NonReceiveEventCallsNothingAndLeavesTheBytes)
{
    port.setRThreshold(0);
    port.setPortOpen(true);
    pty.WriteMaster("\x01\x02");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 2; }));
    ASSERT_NE(port.CommEvent(), kCommEventReceive);
    Serial_OnComm(port, library, [this](const std::string& text) { statuses.push_back(text); });
    EXPECT_TRUE(library.calls.empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(port.InBufferCount(), 2);
}

TEST_F(SerialReceiveTest, LostPortIsClosedAndReportedOnce)
{
    HandleNotifications();
    port.setPortOpen(true);
    pty.WriteMaster("\x07");
    ASSERT_TRUE(PumpEventsUntil([&] { return !library.received_bytes.empty(); }));
    pty.CloseMaster();
    ASSERT_TRUE(PumpEventsUntil([&] { return !statuses.empty(); }));
    PumpEvents(20);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(DescriptorOpenOn(pty.slavePath().toStdString())) << "the lost device is still held open";
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].rfind("Port 2 lost", 0), 0u) << statuses[0];
    EXPECT_NE(statuses[0].find(pty.slavePath().toStdString()), std::string::npos) << statuses[0];
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(library.received_bytes, std::vector<std::int16_t>{7});
}

}  // namespace
}  // namespace telk
