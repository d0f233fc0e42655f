// The port control as the line tools use it, opening and waiting, on a line
// that ser2net shares with max-connections: two watchers both get every
// byte of a burst in order; a connection that cannot be made is refused
// with the system's reason, as a local device that cannot be opened is.
#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event_wait.h"
#include "line_texts.h"
#include "pseudo_terminal.h"
#include "ser2net_process.h"
#include "serial_control.h"
#include "telk_errors.h"

namespace telk {
namespace {

using testing::Ser2net;
using testing::WaitFor;

// Opens as the tools do: all waiting bytes per read, a notification per byte
// that comes.
class Watcher {
public:
    explicit Watcher(const QString& url)
    {
        port.SetDeviceOverride(url);
        port.setInputLen(0);
        port.setRThreshold(1);
        QObject::connect(&port, &SerialControl::OnComm, [this] {
            if (port.CommEvent() == kCommEventReceive) received += port.Input();
        });
        port.setPortOpen(true);
    }
    SerialControl port;
    QByteArray received;
};

class SharedLine : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedLine, TwoWatchersBothSeeEveryByteInOrder)
{
    const bool telnet = std::string(GetParam()) == "rfc2217";
    testing::PseudoTerminal line;
    Ser2net server(telnet ? "telnet(rfc2217)" : "", line.SlavePath(), {"max-connections: 2"});
    const QString failure = server.Start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    Watcher first(server.Url(GetParam()));
    Watcher second(server.Url(GetParam()));
    ASSERT_TRUE(first.port.PortOpen());
    ASSERT_TRUE(second.port.PortOpen());
    // ser2net hands the device's bytes to each connection it has at the time.
    testing::PumpEvents(10);

    QByteArray burst;
    for (int i = 0; i < 300'000; ++i) burst.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
    std::thread writer([&] { line.Write(burst); });
    const bool all = WaitFor([&] { return first.received.size() >= burst.size() && second.received.size() >= burst.size(); },
                             60'000);
    writer.join();
    ASSERT_TRUE(all) << first.received.size() << " and " << second.received.size() << " of " << burst.size();
    EXPECT_TRUE(first.received == burst);
    EXPECT_TRUE(second.received == burst);
}

INSTANTIATE_TEST_SUITE_P(Remote, SharedLine, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

TEST(WaitingOpen, AConnectionRefusedThrowsTheDeviceErrorWithTheSystemsReason)
{
    const quint16 free_port = testing::FreeLoopbackPort();
    SerialControl port;
    port.SetDeviceOverride(QStringLiteral("socket://127.0.0.1:%1").arg(free_port));
    try {
        port.setPortOpen(true);
        FAIL() << "opened";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
    }
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(LineRefusalText(port.LastOpenRefusal()),
              "Cannot connect to 127.0.0.1:" + std::to_string(free_port) + ": Connection refused");
}

TEST(WaitingOpen, AServerThatGoesIsALostPortWithItsReason)
{
    testing::PseudoTerminal line;
    Ser2net server("telnet(rfc2217)", line.SlavePath());
    ASSERT_TRUE(server.Start().isEmpty());
    Watcher watcher(server.Url("rfc2217"));
    ASSERT_TRUE(watcher.port.PortOpen());
    int lost = 0;
    QObject::connect(&watcher.port, &SerialControl::OnComm, [&] {
        if (watcher.port.CommEvent() == kCommEventPortLost) ++lost;
    });
    server.Kill();
    ASSERT_TRUE(WaitFor([&] { return lost > 0; }));
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(watcher.port.PortOpen());
    EXPECT_EQ(LineLossText(watcher.port.PortLoss()), "127.0.0.1:" + std::to_string(server.Port()) + " closed the connection");
    EXPECT_FALSE(watcher.port.Output(QByteArray("x")));
}

}  // namespace
}  // namespace telk
