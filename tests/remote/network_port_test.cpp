// The port control on a network line at its edges: a receive threshold
// reached exactly, and data that came before the COM port answer, which is
// told once the line is ready, whether the program waited for the opening
// or let it happen in the background.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "event_wait.h"
#include "fake_server.h"
#include "serial_control.h"

namespace telk {
namespace {

using testing::WaitFor;

TEST(NetworkPortThreshold, ReceiveIsToldWhenExactlyTheThresholdsBytesWait)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    SerialControl port;
    port.SetDeviceOverride(QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()));
    port.setInputLen(0);
    port.setRThreshold(5);
    int receives = 0;
    QObject::connect(&port, &SerialControl::OnComm, [&] {
        if (port.CommEvent() == kCommEventReceive) ++receives;
    });
    port.setPortOpen(true);
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
    QPointer<QTcpSocket> peer = server.nextPendingConnection();
    peer->write("four");
    ASSERT_TRUE(WaitFor([&] { return port.InBufferCount() == 4; }));
    testing::PumpEvents(5);
    EXPECT_EQ(receives, 0);
    peer->write("5");
    ASSERT_TRUE(WaitFor([&] { return receives > 0; })) << port.InBufferCount() << " bytes wait";
    EXPECT_EQ(port.Input(), "four5");
}

class EarlyNetworkData : public ::testing::TestWithParam<bool> {};

TEST_P(EarlyNetworkData, BytesBeforeTheComPortAnswerAreToldOnceReady)
{
    testing::FakeServerPlan plan;
    plan.answer = QByteArray("early bytes") + testing::kAgreeToComPort;
    testing::FakeServer server(plan);
    SerialControl port;
    port.SetDeviceOverride(server.Url("rfc2217"));
    port.setInputLen(0);
    port.setRThreshold(1);
    port.SetOpenInBackground(GetParam());
    QByteArray received;
    QObject::connect(&port, &SerialControl::OnComm, [&] {
        if (port.CommEvent() == kCommEventReceive) received += port.Input();
    });
    port.setPortOpen(true);
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 11; })) << received.toStdString();
    EXPECT_EQ(received, "early bytes");
    EXPECT_TRUE(port.PortOpen());
}

INSTANTIATE_TEST_SUITE_P(Openings, EarlyNetworkData, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "InTheBackground" : "Waiting"); });

}  // namespace
}  // namespace telk
