// The network line against servers the test plays on loopback: failures to
// connect, a server that goes, a silent server, a flood the reader does not
// keep up with, a server that stops reading.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>

#include "network_line.h"
#include "line_texts.h"
#include "network_support.h"

namespace telk {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

class PlayedServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { peer_ = server_.nextPendingConnection(); });
    }
    QString Url(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server_.serverPort());
    }
    bool OpenLine(const char* scheme, const NetworkLine::Options& options = {})
    {
        if (!line_.Open(Url(scheme), options)) return false;
        return WaitFor([this] { return line_.IsOpen() && peer_; });
    }

    QTcpServer server_;
    QPointer<QTcpSocket> peer_;
    NetworkLine line_;
};

TEST(NetworkLineOpen, RefusesABadUrlAtOnceWithTheReason)
{
    NetworkLine line;
    EXPECT_FALSE(line.Open(QStringLiteral("rfc2217://localhost:70000")));
    EXPECT_EQ(NetworkFailureText(line.failure()), "Cannot use rfc2217://localhost:70000: port 70000 is not between 1 and 65535");
    EXPECT_EQ(line.state(), NetworkLine::State::kFailed);
}

TEST(NetworkLineOpen, APortWhereNothingListensFailsWithTheSystemsReason)
{
    const quint16 port = testing::FreeLoopbackPort();
    NetworkLine line;
    QSignalSpy failed(&line, &NetworkLine::OpenFailed);
    ASSERT_TRUE(line.Open(QStringLiteral("socket://127.0.0.1:%1").arg(port)));
    // Connecting never blocks: the answer comes from the event loop.
    EXPECT_EQ(line.state(), NetworkLine::State::kConnecting);
    ASSERT_TRUE(WaitFor([&] { return failed.count() == 1; }));
    EXPECT_EQ(NetworkFailureText(line.failure()), "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    EXPECT_EQ(line.state(), NetworkLine::State::kFailed);
    EXPECT_FALSE(line.Write("x"));
}

TEST_F(PlayedServer, AServerThatGoesAwayIsALostLine)
{
    ASSERT_TRUE(OpenLine("socket"));
    QSignalSpy lost(&line_, &NetworkLine::Lost);
    peer_->write("last words");
    peer_->flush();
    peer_->close();
    ASSERT_TRUE(WaitFor([&] { return lost.count() == 1; }));
    EXPECT_EQ(QString::fromStdString(NetworkFailureText(line_.failure())), Url("socket").mid(9) + " closed the connection");
    EXPECT_FALSE(line_.IsOpen());
    EXPECT_FALSE(line_.Write("x"));
    EXPECT_EQ(line_.BytesWaiting(), 0);
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(lost.count(), 1);
}

TEST_F(PlayedServer, ASilentRfc2217ServerSettlesAtTheDeadlineWithAWarning)
{
    NetworkLine::Options options;
    options.session.answer_timeout = 300ms;
    QSignalSpy reported(&line_, &NetworkLine::SettingsReported);
    ASSERT_TRUE(OpenLine("rfc2217", options));
    // What the line asked for, as the RFCs spell it.
    ASSERT_TRUE(WaitFor([&] { return peer_->bytesAvailable() >= 9; }));
    EXPECT_EQ(peer_->readAll(), QByteArray("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x2C", 9));
    EXPECT_FALSE(line_.SettingsSettled());
    ASSERT_TRUE(WaitFor([&] { return reported.count() == 1; }, 3000));
    EXPECT_TRUE(line_.SettingsWarning().startsWith("The server did not answer the COM port option within 300 ms"))
        << line_.SettingsWarning().toStdString();
    // The line stays usable: data goes through escaped.
    EXPECT_TRUE(line_.Write(QByteArray("\xFF\x01", 2)));
    ASSERT_TRUE(WaitFor([&] { return peer_->bytesAvailable() >= 3; }));
    EXPECT_EQ(peer_->readAll(), QByteArray("\xFF\xFF\x01", 3));
}

class ReceiveLimit : public PlayedServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReceiveLimit, AReaderThatFallsBehindHoldsBackTheServerAndLosesNothing)
{
    NetworkLine::Options options;
    options.receive_limit = 16 * 1024;
    options.session.answer_timeout = 100ms;
    ASSERT_TRUE(OpenLine(GetParam(), options));
    QByteArray sent;
    for (int i = 0; i < 32 * 1024 * 1024; ++i) sent.append(static_cast<char>('a' + i % 26));
    peer_->write(sent);
    qint64 most_waiting = 0;
    WaitFor([] { return false; }, 300);
    most_waiting = std::max(most_waiting, line_.BytesWaiting());
    // The server could not hand everything over: the line stopped taking.
    EXPECT_GT(peer_->bytesToWrite(), 0);
    QByteArray got;
    WaitFor(
        [&] {
            most_waiting = std::max(most_waiting, line_.BytesWaiting());
            got += line_.Read(4096);
            return got.size() >= sent.size();
        },
        40000);
    EXPECT_LE(most_waiting, options.receive_limit);
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ReceiveLimit, ::testing::Values("socket", "rfc2217"));

TEST_F(PlayedServer, AServerThatStopsReadingIsALostLineNotGrowingMemory)
{
    NetworkLine::Options options;
    options.send_backlog_limit = 256 * 1024;
    ASSERT_TRUE(OpenLine("socket", options));
    // The played server takes a little and then no more.
    peer_->setReadBufferSize(4096);
    QSignalSpy lost(&line_, &NetworkLine::Lost);
    const QByteArray block(1024 * 1024, 'x');
    for (int i = 0; i < 64 && line_.Write(block); ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(WaitFor([&] { return lost.count() == 1; }));
    EXPECT_NE(NetworkFailureText(line_.failure()).find("does not take what is sent"), std::string::npos)
        << NetworkFailureText(line_.failure());
}

}  // namespace
}  // namespace telk
