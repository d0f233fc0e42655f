// Debian's ser2net started by a test with a configuration the test writes,
// on 127.0.0.1 only, in front of a device the test names; and the far end's
// settings read back with tcgetattr. The process ends with the object.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "event_wait.h"

namespace telk::testing {

// A port on 127.0.0.1 that was free a moment ago.
inline quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// The speed ser2net sets on the device by itself; the console's is another.
inline constexpr const char* kServerDefault = "115200n81";

inline QString Ser2netProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

// True when something listens on 127.0.0.1:port, read from the kernel's
// table so that no probe connection reaches the server.
inline bool ListensOnLoopback(quint16 port)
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

// Connections established to 127.0.0.1:port, from the kernel's table.
inline int EstablishedOnLoopback(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return 0;
    const QByteArray wanted = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == wanted && fields[3] == "01") ++count;
    }
    return count;
}

class Ser2net {
public:
    // accepter: ser2net's accepter stack in front of tcp, e.g.
    // "telnet(rfc2217)", or empty for raw TCP.
    // options: more lines for the connection's options, e.g.
    // "max-connections: 2"; without them a new client takes the line over.
    Ser2net(const QString& accepter, const std::string& device, QStringList options = {})
        : accepter_(accepter), device_(device), options_(std::move(options))
    {
    }
    ~Ser2net() { Stop(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Empty on success, else why not. A second start after Stop() listens
    // on the same port again.
    QString Start()
    {
        const QString program = Ser2netProgram();
        if (program.isEmpty())
            return QStringLiteral("ser2net is not installed (scripts/install-deps test installs it)");
        if (!dir_.isValid()) return QStringLiteral("no temporary folder");
        if (port_ == 0) port_ = FreeLoopbackPort();
        const QString stack = accepter_.isEmpty() ? QStringLiteral("tcp") : accepter_ + QStringLiteral(",tcp");
        const QString config = QStringLiteral(
                                   "%YAML 1.1\n"
                                   "---\n"
                                   "connection: &line\n"
                                   "  accepter: %1,127.0.0.1,%2\n"
                                   "  connector: serialdev,%3,%4,local\n"
                                   "  options:\n"
                                   "%5")
                                   .arg(stack)
                                   .arg(port_)
                                   .arg(QString::fromStdString(device_), QLatin1String(kServerDefault))
                                   .arg(options_.isEmpty() ? QStringLiteral("    kickolduser: true\n")
                                                           : QStringLiteral("    ") + options_.join("\n    ") + "\n");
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
        // Until it listens or gives up; a port just freed by the server's
        // last run may take a moment.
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

    // Ends the server at once, as a crash or a pulled network cable would.
    void Kill()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool Running() const { return process_.state() == QProcess::Running; }
    quint16 Port() const { return port_; }

    QString Url(const char* scheme) const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_); }
    QString Output() { return QString::fromLocal8Bit(process_.readAll()); }

private:
    QString accepter_;
    std::string device_;
    QStringList options_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// The device's settings as ser2net left them: the far end of the pseudo-
// terminal opened for a moment, without becoming its controlling terminal.
inline std::optional<termios> FarEndSettings(const std::string& path)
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
inline std::string Describe(const termios& settings)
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

}  // namespace telk::testing
