// The network line against Debian's ser2net, started by each test with its
// own configuration in front of a pseudo-terminal the test holds: bytes both
// ways through both URL forms, and the line settings read back on the far
// side of the server with tcgetattr, also for each of a row of waiting
// openings.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "network_line.h"
#include "line_texts.h"
#include "network_support.h"
#include "pseudo_terminal.h"
#include "ser2net_process.h"

namespace telk {
namespace {

using namespace std::chrono_literals;
using testing::Describe;
using testing::FarEndSettings;
using testing::Ser2net;
using testing::WaitFor;

class Ser2netLine : public ::testing::Test {
protected:
    void StartServer(const QString& accepter)
    {
        server_.emplace(accepter, terminal_.SlavePath());
        const QString failure = server_->Start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    void OpenLine(const char* scheme)
    {
        NetworkLine::Options options;
        // ser2net never answers DTR and RTS on a pseudo-terminal.
        options.session.answer_timeout = 700ms;
        QSignalSpy failed(&line_, &NetworkLine::OpenFailed);
        ASSERT_TRUE(line_.Open(server_->Url(scheme), options)) << NetworkFailureText(line_.failure());
        ASSERT_TRUE(WaitFor([&] { return line_.IsOpen() || failed.count() > 0; })) << "no connection";
        ASSERT_TRUE(line_.IsOpen()) << NetworkFailureText(line_.failure());
    }
    void WaitUntilSettled()
    {
        ASSERT_TRUE(WaitFor([&] { return line_.SettingsSettled(); }, 5000)) << server_->Output().toStdString();
    }
    // Reads the pseudo-terminal while the line's event loop runs.
    QByteArray ReadFarEnd(qsizetype count)
    {
        QByteArray got;
        WaitFor([&] {
            const auto bytes = terminal_.Read(0);
            got.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
            return got.size() >= count;
        });
        return got;
    }
    void WriteFarEnd(const QByteArray& bytes)
    {
        for (qsizetype at = 0; at < bytes.size(); at += 512) {
            terminal_.Write(bytes.mid(at, 512));
            QCoreApplication::processEvents();
        }
    }
    void ExpectBytesBothWays(const QByteArray& data)
    {
        ASSERT_TRUE(line_.Write(data));
        const QByteArray at_far_end = ReadFarEnd(data.size());
        EXPECT_TRUE(at_far_end == data) << at_far_end.size() << " of " << data.size() << " bytes, first difference at "
                                        << Mismatch(at_far_end, data);
        WriteFarEnd(data);
        const QByteArray at_line = testing::ReadFromLine(line_, data.size());
        EXPECT_TRUE(at_line == data) << at_line.size() << " of " << data.size() << " bytes, first difference at "
                                     << Mismatch(at_line, data);
    }
    static qsizetype Mismatch(const QByteArray& got, const QByteArray& wanted)
    {
        qsizetype at = 0;
        while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) ++at;
        return at;
    }

    testing::PseudoTerminal terminal_;
    std::optional<Ser2net> server_;
    NetworkLine line_;
};

TEST_F(Ser2netLine, Rfc2217SetsTheFarEndTo9600_8N1AndPassesEveryByte)
{
    StartServer(QStringLiteral("telnet(rfc2217)"));
    QSignalSpy reported(&line_, &NetworkLine::SettingsReported);
    OpenLine("rfc2217");
    WaitUntilSettled();
    EXPECT_EQ(line_.SettingsWarning(), QString());
    EXPECT_EQ(reported.count(), 1);
    const auto settings = FarEndSettings(terminal_.SlavePath());
    ASSERT_TRUE(settings);
    EXPECT_EQ(Describe(*settings), "9600 8N1 no flow");
    ExpectBytesBothWays(testing::IacHeavyData(20000));
    // Still so while the line is held.
    EXPECT_EQ(Describe(*FarEndSettings(terminal_.SlavePath())), "9600 8N1 no flow");
}

TEST_F(Ser2netLine, SocketPassesEveryByteAndLeavesTheServersSpeed)
{
    StartServer(QString());
    OpenLine("socket");
    EXPECT_TRUE(line_.SettingsSettled());
    ExpectBytesBothWays(testing::IacHeavyData(20000));
    const auto settings = FarEndSettings(terminal_.SlavePath());
    ASSERT_TRUE(settings);
    EXPECT_EQ(Describe(*settings), "115200 8N1 no flow");
}

TEST_F(Ser2netLine, PlainTelnetWithoutTheComPortOptionWarnsWhatTheLineRunsAt)
{
    StartServer(QStringLiteral("telnet"));
    OpenLine("rfc2217");
    WaitUntilSettled();
    EXPECT_TRUE(line_.SettingsWarning().contains("the line runs at the server's own settings, not 9600 bit/s"))
        << line_.SettingsWarning().toStdString();
    EXPECT_EQ(Describe(*FarEndSettings(terminal_.SlavePath())), "115200 8N1 no flow");
    ExpectBytesBothWays(testing::IacHeavyData(2000));
}

// ser2net serves one client at a time unless told otherwise; a row of
// waiting openings, each closed before the next, all get the line set.
TEST_F(Ser2netLine, ARowOfWaitingOpeningsEachSetTheLine)
{
    StartServer(QStringLiteral("telnet(rfc2217)"));
    for (int opening = 1; opening <= 4; ++opening) {
        SCOPED_TRACE(opening);
        NetworkLine line;
        ASSERT_TRUE(line.Open(server_->Url("rfc2217")));
        ASSERT_TRUE(line.WaitUntilReady()) << NetworkFailureText(line.failure());
        const QByteArray mark = QByteArray("opening ") + QByteArray::number(opening);
        ASSERT_TRUE(line.Write(mark));
        EXPECT_EQ(ReadFarEnd(mark.size()), mark);
        EXPECT_EQ(Describe(*FarEndSettings(terminal_.SlavePath())), "9600 8N1 no flow");
        line.Close();
    }
}

TEST_F(Ser2netLine, AServerThatStopsIsALostLine)
{
    StartServer(QStringLiteral("telnet(rfc2217)"));
    OpenLine("rfc2217");
    QSignalSpy lost(&line_, &NetworkLine::Lost);
    server_->Stop();
    ASSERT_TRUE(WaitFor([&] { return lost.count() == 1; }));
    EXPECT_EQ(QString::fromStdString(NetworkFailureText(line_.failure())), server_->Url("rfc2217").mid(10) + " closed the connection");
}

}  // namespace
}  // namespace telk
