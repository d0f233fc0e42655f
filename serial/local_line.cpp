// The local device on QSerialPort: refusals told as facts before and after
// opening, the lock file's holder, settings and modem lines applied, and
// a hang-up or failed read told as a loss.
#include "local_line.h"

#include <QFileInfo>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port_lock.h"
#include "telk_errors.h"

namespace telk {

namespace {

[[noreturn]] void InvalidSetting(const QString& text) { throw NumberedError(kErrorInvalidSetting, text.toStdString()); }

LineRefusal Refusal(LineRefusal::Kind kind, const QString& path, const QString& system_error = {})
{
    return LineRefusal{kind, path.toStdString(), system_error.toStdString(), {}};
}

// The lock file standing in the way, or nothing when the lock is not what does.
LineRefusal LockRefusal(const QString& path)
{
    return pty::RefusalOf(path.toStdString(), InspectPortLock(path.toStdString()));
}

LineRefusal OpenFailure(const QString& path, QSerialPort::SerialPortError error, const QString& system_error)
{
    if (error == QSerialPort::PermissionError) {
        const QByteArray local_path = path.toLocal8Bit();
        if (::access(local_path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            return Refusal(LineRefusal::Kind::kNoPermission, path, system_error);
        }
        if (LineRefusal refusal = LockRefusal(path)) return refusal;
        return Refusal(LineRefusal::Kind::kBusy, path, system_error);
    }
    return Refusal(LineRefusal::Kind::kCannotOpen, path, system_error);
}

// Why the device at path cannot serve as the serial line, or nothing. Only
// what can be told before opening: opening the multiplexer would create a
// new pseudo-terminal instead of reaching one. The same for every user.
LineRefusal RefusedBeforeOpen(const QString& path)
{
    const QByteArray local_path = path.toLocal8Bit();
    struct stat info {};
    // The system's own reason: the lock file QSerialPort would try next has
    // a longer name still, and its failure would read as a busy device.
    if (::stat(local_path.constData(), &info) != 0) {
        return Refusal(LineRefusal::Kind::kCannotOpen, path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // What the device is does not depend on who may open it.
    if (!S_ISCHR(info.st_mode)) return Refusal(LineRefusal::Kind::kNotSerialDevice, path);
    // The kernel files every terminal under the tty class; pseudo-terminals'
    // far ends are not listed at all.
    const QFileInfo device_class(
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(info.st_rdev)).arg(minor(info.st_rdev)));
    if (device_class.exists() && QFileInfo(device_class.symLinkTarget()).fileName() != QLatin1String("tty")) {
        return Refusal(LineRefusal::Kind::kNotSerialDevice, path);
    }
    constexpr unsigned kTtyAuxMajor = 5;
    constexpr unsigned kMultiplexerMinor = 2;
    if (major(info.st_rdev) == kTtyAuxMajor && minor(info.st_rdev) == kMultiplexerMinor) {
        return Refusal(LineRefusal::Kind::kMultiplexer, path);
    }
    return {};
}

// Why the opened descriptor cannot serve as the serial line, or nothing;
// a line it can serve is claimed and emptied.
LineRefusal RefusedAfterOpen(const QString& path, int descriptor)
{
    if (::isatty(descriptor) == 0) return Refusal(LineRefusal::Kind::kNotSerialLine, path);
    // Only the near end of a pseudo-terminal answers this; it is no line.
    unsigned int number = 0;
    if (::ioctl(descriptor, TIOCGPTN, &number) == 0) {
        return Refusal(LineRefusal::Kind::kPseudoTerminalNearEnd, path);
    }
    return ClaimOpenedLine(path, descriptor);
}

// A tty whose other end went away (pty master closed, adapter unplugged)
// reports a hang-up; a merely full output queue does not.
bool DeviceHungUp(int descriptor)
{
    if (descriptor < 0) return true;
    pollfd poll_entry{descriptor, POLLOUT, 0};
    if (::poll(&poll_entry, 1, 0) < 0) return false;
    return (poll_entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

LocalLine::LocalLine(LineListener& listener) : listener_(listener)
{
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        if (!lost_) listener_.LineReadyRead();
    });
    connect(&port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { HandlePortError(error); });
}

LocalLine::~LocalLine()
{
    port_.disconnect(this);
    if (port_.isOpen()) port_.close();
}

LineRefusal LocalLine::Open(const QString& path, const LineRequest& request, bool /*in_background*/)
{
    if (LineRefusal refused = RefusedBeforeOpen(path)) return refused;
    // A lock left by one of this user's own programs that ended without
    // releasing it; QLockFile's own takeover also weighs host and program
    // names, which a crashed console of the same user should not need.
    TakeOverStaleLock(InspectPortLock(path.toStdString()));
    path_ = path;
    port_.setPortName(OpenedDevicePath(path));
    port_.clearError();
    if (!port_.open(QIODevice::ReadWrite)) {
        const LineRefusal failure = OpenFailure(path, port_.error(), port_.errorString());
        port_.clearError();
        return failure;
    }
    if (LineRefusal refused = RefusedAfterOpen(path, static_cast<int>(port_.handle()))) {
        Close();
        return refused;
    }
    requested_ = {};
    lost_ = false;
    try {
        ApplyLineSettings(request);
        ApplyHandshaking(request);
    } catch (const NumberedError&) {
        Close();
        throw;
    }
    ApplyModemLines(request);
    return {};
}

void LocalLine::Close()
{
    if (port_.isOpen()) port_.close();
    port_.clearError();
}

QByteArray LocalLine::Read(qint64 max_bytes) { return max_bytes == 0 ? port_.readAll() : port_.read(max_bytes); }

bool LocalLine::Write(const QByteArray& bytes)
{
    in_output_ = true;
    const qint64 taken = port_.write(bytes);
    // Push the bytes to the device now: the caller may not return to the
    // event loop for a while after the last byte of a frame.
    if (taken == bytes.size()) port_.flush();
    in_output_ = false;
    if (lost_) return false;
    // A full output queue leaves an error behind although the bytes wait in
    // the port's own queue and go out as the line drains.
    if (port_.error() != QSerialPort::NoError) port_.clearError();
    return taken == bytes.size();
}

void LocalLine::HandlePortError(QSerialPort::SerialPortError error)
{
    // The signal comes straight from the failing system call.
    const int system_error = errno;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError) {
        return;
    }
    if (!port_.isOpen() || lost_) return;
    const bool hung_up = DeviceHungUp(static_cast<int>(port_.handle()));
    // A write that finds the output queue full is no loss; any other failure
    // is, since a frame would be reported sent that never left, and a failed
    // read would keep being signalled.
    const bool queue_full = system_error == EAGAIN || system_error == EWOULDBLOCK;
    if (in_output_ && !hung_up && queue_full) return;
    lost_ = true;
    const std::string path = path_.toStdString();
    listener_.LineLost(hung_up ? LineLoss{LineLoss::Kind::kDisconnected, path, {}}
                               : LineLoss{LineLoss::Kind::kFailed, path, port_.errorString().toStdString()});
}

void LocalLine::ApplyLineSettings(const LineRequest& request)
{
    if (!port_.isOpen()) return;
    const bool applied = port_.setBaudRate(request.baud) && port_.setParity(request.parity) &&
                         port_.setDataBits(request.data) && port_.setStopBits(request.stop);
    if (!applied) {
        const QString reason = port_.errorString();
        port_.clearError();
        InvalidSetting(QStringLiteral("%1 does not accept the settings \"%2\": %3")
                           .arg(path_, request.text, reason));
    }
}

void LocalLine::ApplyHandshaking(const LineRequest& request)
{
    if (!port_.isOpen()) return;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    switch (request.handshaking) {
    case 1:
        flow = QSerialPort::SoftwareControl;
        break;
    case 2:
    case 3:
        // QSerialPort has no combined mode; the hardware lines take precedence.
        flow = QSerialPort::HardwareControl;
        break;
    default:
        break;
    }
    if (!port_.setFlowControl(flow)) {
        const QString reason = port_.errorString();
        port_.clearError();
        InvalidSetting(QStringLiteral("%1 does not accept handshaking %2: %3")
                           .arg(path_)
                           .arg(request.handshaking)
                           .arg(reason));
    }
}

void LocalLine::ApplyModemLines(const LineRequest& request)
{
    if (!port_.isOpen()) return;
    // A pseudo-terminal has no modem lines; a refused request is no failure,
    // and the error it leaves must not linger into later reads.
    // What is recorded is what the device is asked, value for value.
    requested_.dtr = request.dtr;
    if (!port_.setDataTerminalReady(request.dtr)) port_.clearError();
    // Under RTS/CTS handshaking the line is the driver's, not ours.
    if (port_.flowControl() == QSerialPort::HardwareControl) return;
    requested_.rts = request.rts;
    if (!port_.setRequestToSend(request.rts)) port_.clearError();
}

std::optional<termios> LocalLine::DeviceSettings() const
{
    termios settings{};
    if (::tcgetattr(static_cast<int>(port_.handle()), &settings) != 0) return std::nullopt;
    return settings;
}

}  // namespace telk
