// The local device on its own descriptor: refusals told as facts before and
// after opening, the lock file and flock(), settings checked by reading them
// back (a pseudo-terminal takes any request and keeps 8 data bits without
// parity), modem lines, output queued while the device is full, and a
// hang-up or failed read or write told as a loss.
#include "local_line.h"

#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "custom_baud.h"
#include "device_lock.h"
#include "telk_errors.h"

namespace telk {

namespace {

[[noreturn]] void InvalidSetting(const QString& text) { throw NumberedError(kErrorInvalidSetting, text.toStdString()); }

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

LineRefusal Refusal(LineRefusal::Kind kind, const QString& path, const QString& system_error = {})
{
    return LineRefusal{kind, path.toStdString(), system_error.toStdString(), {}};
}

// A device this user may not open, one whose lock stands in the way, or one
// another program holds.
LineRefusal PermissionRefusal(const QString& path, int error)
{
    const QByteArray local_path = path.toLocal8Bit();
    if (::access(local_path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        return Refusal(LineRefusal::Kind::kNoPermission, path, SystemError(error));
    }
    if (LineRefusal refusal = pty::RefusalOf(path.toStdString(), pty::InspectLockFile(path.toStdString()))) return refusal;
    return Refusal(LineRefusal::Kind::kBusy, path, SystemError(error));
}

// Why the device at path cannot serve as the serial line, or nothing. Only
// what can be told before opening: opening the multiplexer would create a
// new pseudo-terminal instead of reaching one. The same for every user.
LineRefusal RefusedBeforeOpen(const QString& path)
{
    const QByteArray local_path = path.toLocal8Bit();
    struct stat info {};
    // The system's own reason, before a lock file is named after a path
    // that leads nowhere.
    if (::stat(local_path.constData(), &info) != 0) {
        return Refusal(LineRefusal::Kind::kCannotOpen, path, SystemError(errno));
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

// Claims the descriptor opened for path (flock, beside the lock file) and
// discards the bytes that were waiting in it; why it cannot be had, or no
// refusal.
LineRefusal ClaimOpenedLine(const QString& path, int descriptor)
{
    const std::string device = path.toLocal8Bit().toStdString();
    const pty::DeviceClaim claim = pty::LockDescriptor(descriptor, device);
    switch (claim.kind) {
    case pty::DeviceClaim::Kind::kTaken:
        // What the far end sent before anyone listened is not for this program.
        ::tcflush(descriptor, TCIFLUSH);
        return {};
    case pty::DeviceClaim::Kind::kFailed:
        return LineRefusal{LineRefusal::Kind::kCannotOpen, device, std::strerror(claim.error), {}};
    case pty::DeviceClaim::Kind::kLockFileHeld:
    case pty::DeviceClaim::Kind::kDescriptorLocked:
        break;
    }
    return pty::RefusalOf(device, claim);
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
    pollfd poll_entry{descriptor, POLLOUT, 0};
    if (::poll(&poll_entry, 1, 0) < 0) return false;
    return (poll_entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The named speeds; any other is set as a number.
std::optional<speed_t> NamedSpeed(qint32 baud)
{
    static constexpr std::array<std::pair<qint32, speed_t>, 30> kSpeeds{{
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    }};
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) return speed;
    }
    return std::nullopt;
}

void SetDataBits(termios& settings, QSerialPort::DataBits data)
{
    settings.c_cflag &= ~CSIZE;
    switch (data) {
    case QSerialPort::Data5:
        settings.c_cflag |= CS5;
        break;
    case QSerialPort::Data6:
        settings.c_cflag |= CS6;
        break;
    case QSerialPort::Data7:
        settings.c_cflag |= CS7;
        break;
    default:
        settings.c_cflag |= CS8;
        break;
    }
}

// Bytes that fail the parity check are dropped rather than passed on.
void SetParity(termios& settings, QSerialPort::Parity parity)
{
    settings.c_iflag &= ~(PARMRK | INPCK);
    settings.c_iflag |= IGNPAR;
    settings.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case QSerialPort::EvenParity:
        settings.c_cflag |= PARENB;
        break;
    case QSerialPort::OddParity:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case QSerialPort::SpaceParity:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    case QSerialPort::MarkParity:
        settings.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    default:
        break;
    }
}

// One and a half stop bits have no setting of their own; the line runs
// with one then, as it always has.
void SetStopBits(termios& settings, QSerialPort::StopBits stop)
{
    if (stop == QSerialPort::TwoStop) {
        settings.c_cflag |= CSTOPB;
    } else {
        settings.c_cflag &= ~CSTOPB;
    }
}

// 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both: the hardware lines take precedence.
void SetFlowControl(termios& settings, std::int32_t handshaking)
{
    settings.c_cflag &= ~CRTSCTS;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (handshaking == 1) settings.c_iflag |= IXON | IXOFF;
    if (handshaking >= 2) settings.c_cflag |= CRTSCTS;
}

constexpr tcflag_t kCheckedControlFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kCheckedInputFlags = IXON | IXOFF | IXANY;

// Sets wanted and reads it back: 0 when the device holds what was asked,
// the system's error otherwise (EINVAL for a request quietly not taken).
int SetAndCheck(int descriptor, const termios& wanted, bool check_speed)
{
    if (::tcsetattr(descriptor, TCSANOW, &wanted) != 0) return errno;
    termios held{};
    if (::tcgetattr(descriptor, &held) != 0) return errno;
    const bool taken = (held.c_cflag & kCheckedControlFlags) == (wanted.c_cflag & kCheckedControlFlags) &&
                       (held.c_iflag & kCheckedInputFlags) == (wanted.c_iflag & kCheckedInputFlags) &&
                       (!check_speed || ::cfgetospeed(&held) == ::cfgetospeed(&wanted));
    return taken ? 0 : EINVAL;
}

}  // namespace

LocalLine::LocalLine(LineListener& listener) : listener_(listener) {}

LocalLine::~LocalLine() { Close(); }

LineRefusal LocalLine::Open(const QString& path, const LineRequest& request, bool /*in_background*/)
{
    if (LineRefusal refused = RefusedBeforeOpen(path)) return refused;
    // The lock file goes by the device the path leads to, so that every
    // name of the device finds it; a stale one of this user's own is taken
    // over.
    const QByteArray local_path = path.toLocal8Bit();
    auto lock = std::make_unique<pty::DeviceLock>(local_path.toStdString());
    if (!lock->Held()) return PermissionRefusal(path, lock->Claim().error);
    const int descriptor = ::open(local_path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EBUSY) return PermissionRefusal(path, error);
        return Refusal(LineRefusal::Kind::kCannotOpen, path, SystemError(error));
    }
    if (LineRefusal refused = RefusedAfterOpen(path, descriptor)) {
        ::close(descriptor);
        return refused;
    }
    // Other openers of the device are turned away, as by other serial programs.
    ::ioctl(descriptor, TIOCEXCL);
    termios raw{};
    if (::tcgetattr(descriptor, &raw) != 0) {
        const int error = errno;
        ::close(descriptor);
        return Refusal(LineRefusal::Kind::kCannotOpen, path, SystemError(error));
    }
    restored_ = raw;
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(descriptor, TCSANOW, &raw);

    descriptor_ = descriptor;
    lock_ = std::move(lock);
    path_ = path;
    requested_ = {};
    lost_ = false;
    arrived_.clear();
    pending_.clear();
    pending_next_ = 0;
    read_notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    connect(read_notifier_.get(), &QSocketNotifier::activated, this, [this] { Readable(); });
    write_notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Write);
    write_notifier_->setEnabled(false);
    connect(write_notifier_.get(), &QSocketNotifier::activated, this, [this] { Writable(); });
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
    if (descriptor_ < 0) return;
    read_notifier_.reset();
    write_notifier_.reset();
    ::tcsetattr(descriptor_, TCSANOW, &restored_);
    ::ioctl(descriptor_, TIOCNXCL);
    ::close(descriptor_);
    descriptor_ = -1;
    arrived_.clear();
    pending_.clear();
    pending_next_ = 0;
    lock_.reset();
}

void LocalLine::WatchForInput() const
{
    if (read_notifier_ && !lost_) read_notifier_->setEnabled(true);
}

void LocalLine::Readable()
{
    // Once until a read finds the device empty: the bytes wait in the
    // device, not here, for whenever the listener takes them.
    read_notifier_->setEnabled(false);
    if (lost_) return;
    if (!arrival_told_once_) {
        // Read as they come, as a buffered port does: asking how many wait
        // then costs the listener no system call, and one short read
        // empties the device.
        const qsizetype before = arrived_.size();
        if (ReadDevice(arrived_, 0) && arrived_.size() > before) listener_.LineReadyRead();
        return;
    }
    // The bytes wait for the tick, but a hang-up is told now.
    int waiting = 0;
    if (DeviceHungUp(descriptor_) && (::ioctl(descriptor_, FIONREAD, &waiting) != 0 || waiting == 0)) {
        Lose(EIO);
        return;
    }
    listener_.LineReadyRead();
}

qint64 LocalLine::BytesWaiting() const
{
    // Bytes the notifier has not told of yet are not counted: no system
    // call for the listener that asks before every byte it takes.
    if (!IsOpen() || read_notifier_->isEnabled()) return arrived_.size();
    int waiting = 0;
    if (::ioctl(descriptor_, FIONREAD, &waiting) != 0) waiting = 0;
    if (waiting == 0) WatchForInput();
    return arrived_.size() + waiting;
}

QByteArray LocalLine::Read(qint64 max_bytes)
{
    if (descriptor_ < 0) return {};
    QByteArray bytes;
    if (max_bytes == 0) {
        bytes = std::exchange(arrived_, {});
    } else {
        bytes = arrived_.first(std::min<qsizetype>(max_bytes, arrived_.size()));
        arrived_.remove(0, bytes.size());
    }
    // A watched device was found empty and tells of what comes since.
    if (IsOpen() && !read_notifier_->isEnabled() && (max_bytes == 0 || bytes.size() < max_bytes)) {
        ReadDevice(bytes, max_bytes == 0 ? 0 : max_bytes - bytes.size());
    }
    return bytes;
}

bool LocalLine::ReadDevice(QByteArray& into, qint64 max_bytes)
{
    constexpr qsizetype kChunk = 4096;
    const qsizetype limit = max_bytes == 0 ? -1 : into.size() + max_bytes;
    while (limit < 0 || into.size() < limit) {
        const qsizetype room = limit < 0 ? kChunk : std::min<qsizetype>(kChunk, limit - into.size());
        const qsizetype start = into.size();
        into.resize(start + room);
        const ssize_t got = ::read(descriptor_, into.data() + start, static_cast<std::size_t>(room));
        if (got > 0) {
            into.resize(start + got);
            // A terminal gives what it holds: a short read found it empty.
            if (got < room) break;
            continue;
        }
        into.resize(start);
        if (got < 0 && errno == EINTR) continue;
        // Without VMIN and VTIME an empty terminal reads as 0 bytes; so does
        // one that has been hung up.
        if (got == 0 && !DeviceHungUp(descriptor_)) break;
        if (got < 0 && WouldBlock(errno)) break;
        // A hang-up or a failed read: the device has gone.
        Lose(got == 0 ? EIO : errno);
        return false;
    }
    // Empty now, or bytes left that the notifier tells of at once.
    WatchForInput();
    return true;
}

bool LocalLine::Write(const QByteArray& bytes)
{
    if (!IsOpen()) return false;
    if (pending_next_ == pending_.size()) {
        pending_.clear();
        pending_next_ = 0;
    }
    pending_ += bytes;
    // Pushed to the device now: the caller may not return to the event
    // loop for a while after the last byte of a frame.
    return PushPendingOutput();
}

bool LocalLine::PushPendingOutput()
{
    while (pending_next_ < pending_.size()) {
        const ssize_t taken = ::write(descriptor_, pending_.constData() + pending_next_,
                                      static_cast<std::size_t>(pending_.size() - pending_next_));
        if (taken > 0) {
            pending_next_ += taken;
            continue;
        }
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0 && WouldBlock(errno) && !DeviceHungUp(descriptor_)) {
            // The rest goes out as the line drains.
            write_notifier_->setEnabled(true);
            return true;
        }
        Lose(taken < 0 ? errno : EIO);
        return false;
    }
    pending_.clear();
    pending_next_ = 0;
    write_notifier_->setEnabled(false);
    return true;
}

void LocalLine::Writable()
{
    if (lost_) {
        write_notifier_->setEnabled(false);
        return;
    }
    PushPendingOutput();
}

void LocalLine::Lose(int system_error)
{
    if (lost_) return;
    lost_ = true;
    read_notifier_->setEnabled(false);
    write_notifier_->setEnabled(false);
    const std::string path = path_.toStdString();
    listener_.LineLost(DeviceHungUp(descriptor_)
                           ? LineLoss{LineLoss::Kind::kDisconnected, path, {}}
                           : LineLoss{LineLoss::Kind::kFailed, path, SystemError(system_error).toStdString()});
}

void LocalLine::ApplyLineSettings(const LineRequest& request)
{
    if (descriptor_ < 0) return;
    termios settings{};
    int error = ::tcgetattr(descriptor_, &settings) == 0 ? 0 : errno;
    const std::optional<speed_t> named = NamedSpeed(request.baud);
    if (error == 0) {
        SetDataBits(settings, request.data);
        SetParity(settings, request.parity);
        SetStopBits(settings, request.stop);
        if (named) {
            ::cfsetispeed(&settings, *named);
            ::cfsetospeed(&settings, *named);
        }
        error = SetAndCheck(descriptor_, settings, named.has_value());
    }
    if (error == 0 && !named && !SetCustomBaud(descriptor_, request.baud)) error = errno;
    if (error != 0) {
        InvalidSetting(QStringLiteral("%1 does not accept the settings \"%2\": %3")
                           .arg(path_, request.text, SystemError(error)));
    }
}

void LocalLine::ApplyHandshaking(const LineRequest& request)
{
    if (descriptor_ < 0) return;
    termios settings{};
    int error = ::tcgetattr(descriptor_, &settings) == 0 ? 0 : errno;
    if (error == 0) {
        SetFlowControl(settings, request.handshaking);
        error = SetAndCheck(descriptor_, settings, false);
    }
    if (error != 0) {
        InvalidSetting(QStringLiteral("%1 does not accept handshaking %2: %3")
                           .arg(path_)
                           .arg(request.handshaking)
                           .arg(SystemError(error)));
    }
    handshaking_ = request.handshaking;
}

void LocalLine::ApplyModemLines(const LineRequest& request)
{
    if (descriptor_ < 0) return;
    // A pseudo-terminal has no modem lines; a refused request is no failure.
    // What is recorded is what the device is asked, value for value.
    const auto drive = [this](int line, bool on) {
        ::ioctl(descriptor_, on ? TIOCMBIS : TIOCMBIC, &line);
    };
    requested_.dtr = request.dtr;
    drive(TIOCM_DTR, request.dtr);
    // Under RTS/CTS handshaking the line is the driver's, not ours.
    if (handshaking_ >= 2) return;
    requested_.rts = request.rts;
    drive(TIOCM_RTS, request.rts);
}

std::optional<termios> LocalLine::DeviceSettings() const
{
    termios settings{};
    if (descriptor_ < 0 || ::tcgetattr(descriptor_, &settings) != 0) return std::nullopt;
    return settings;
}

}  // namespace telk
