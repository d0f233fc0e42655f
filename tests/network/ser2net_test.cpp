// The network line against Debian's ser2net, started by each test with its
// own configuration in front of a pseudo-terminal the test holds: bytes both
// ways through both URL forms, and the line settings read back on the far
// side of the server with tcgetattr.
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
#include "network_support.h"
#include "pseudo_terminal.h"

namespace telk {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// The speed ser2net sets on the device by itself; the console's is another.
constexpr const char* kServerDefault = "115200n81";

QString Ser2netProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

// True when something listens on 127.0.0.1:port, read from the kernel's
// table so that no probe connection reaches the server.
bool ListensOnLoopback(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == wanted && fields[3] == "0A") return true;
    }
    return false;
}

class Ser2net {
public:
    // accepter: ser2net's accepter stack in front of tcp, e.g.
    // "telnet(rfc2217)", or empty for raw TCP.
    Ser2net(const QString& accepter, const std::string& device) : accepter_(accepter), device_(device) {}
    ~Ser2net() { Stop(); }

    // Empty on success, else why not.
    QString Start()
    {
        const QString program = Ser2netProgram();
        if (program.isEmpty())
            return QStringLiteral("ser2net is not installed (scripts/install-deps test installs it)");
        if (!dir_.isValid()) return QStringLiteral("no temporary folder");
        port_ = testing::FreeLoopbackPort();
        const QString stack = accepter_.isEmpty() ? QStringLiteral("tcp") : accepter_ + QStringLiteral(",tcp");
        const QString config = QStringLiteral(
                                   "%YAML 1.1\n"
                                   "---\n"
                                   "connection: &line\n"
                                   "  accepter: %1,127.0.0.1,%2\n"
                                   "  connector: serialdev,%3,%4,local\n"
                                   "  options:\n"
                                   "    kickolduser: true\n")
                                   .arg(stack)
                                   .arg(port_)
                                   .arg(QString::fromStdString(device_), QLatin1String(kServerDefault));
        QFile file(dir_.filePath(QStringLiteral("ser2net.yaml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.toUtf8().size()) {
            return QStringLiteral("cannot write the configuration");
        }
        file.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // -n: in the foreground, -u: no UUCP lock files left behind.
        process_.start(program, {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("-c"),
                                 file.fileName()});
        if (!process_.waitForStarted(5000)) return QStringLiteral("ser2net did not start: ") + process_.errorString();
        if (!WaitFor([this] { return ListensOnLoopback(port_) || process_.state() != QProcess::Running; }, 5000) ||
            process_.state() != QProcess::Running) {
            return QStringLiteral("ser2net did not listen on port %1: %2")
                .arg(port_)
                .arg(QString::fromLocal8Bit(process_.readAll()));
        }
        return {};
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QString Url(const char* scheme) const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_); }
    QString Output() { return QString::fromLocal8Bit(process_.readAll()); }

private:
    QString accepter_;
    std::string device_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// The device's settings as ser2net left them: the far end of the pseudo-
// terminal opened for a moment, without becoming its controlling terminal.
std::optional<termios> FarEndSettings(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    termios settings{};
    const bool read = ::tcgetattr(descriptor, &settings) == 0;
    ::close(descriptor);
    if (!read) return std::nullopt;
    return settings;
}

// "9600 8N1 no flow" or what else the device runs at.
std::string Describe(const termios& settings)
{
    std::string text;
    const speed_t speed = cfgetospeed(&settings);
    text += speed == B9600 ? "9600" : speed == B115200 ? "115200" : "speed code " + std::to_string(speed);
    const tcflag_t size = settings.c_cflag & CSIZE;
    text += size == CS8 ? " 8" : size == CS7 ? " 7" : " other size";
    text += (settings.c_cflag & PARENB) == 0 ? "N" : ((settings.c_cflag & PARODD) != 0 ? "O" : "E");
    text += (settings.c_cflag & CSTOPB) == 0 ? "1" : "2";
    text += (settings.c_cflag & CRTSCTS) == 0 ? " no flow" : " rts/cts";
    return text;
}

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
        QSignalSpy failed(&line_, &NetworkLine::openFailed);
        ASSERT_TRUE(line_.Open(server_->Url(scheme), options)) << line_.failureReason().toStdString();
        ASSERT_TRUE(WaitFor([&] { return line_.IsOpen() || failed.count() > 0; })) << "no connection";
        ASSERT_TRUE(line_.IsOpen()) << line_.failureReason().toStdString();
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
    QSignalSpy reported(&line_, &NetworkLine::settingsReported);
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

TEST_F(Ser2netLine, AServerThatStopsIsALostLine)
{
    StartServer(QStringLiteral("telnet(rfc2217)"));
    OpenLine("rfc2217");
    QSignalSpy lost(&line_, &NetworkLine::lost);
    server_->Stop();
    ASSERT_TRUE(WaitFor([&] { return lost.count() == 1; }));
    EXPECT_EQ(lost.at(0).at(0).toString(), server_->Url("rfc2217").mid(10) + " closed the connection");
}

}  // namespace
}  // namespace telk
