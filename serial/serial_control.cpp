// The console's serial-port control on QSerialPort and the network line:
// port numbers mapped to devices, the settings text, the modem lines,
// receive notifications and the detection of a port that has gone away.
#include "serial_control.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "line_url.h"
#include "network_line.h"
#include "port_lock.h"
#include "telk_errors.h"

namespace telk {

namespace {

struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits data = QSerialPort::Data8;
    QSerialPort::StopBits stop = QSerialPort::OneStop;
};

[[noreturn]] void InvalidSetting(const QString& text) { throw NumberedError(kErrorInvalidSetting, text.toStdString()); }

[[noreturn]] void InvalidSettingsText(const QString& settings, const QString& detail)
{
    InvalidSetting(QStringLiteral("Invalid port settings \"%1\": %2").arg(settings, detail));
}

bool AllDigits(const QString& text)
{
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// The value that a settings field names, if it names one.
template <typename Value>
std::optional<Value> Lookup(const QString& field, std::initializer_list<std::pair<const char*, Value>> names)
{
    for (const auto& [name, value] : names) {
        if (field == QLatin1String(name)) return value;
    }
    return std::nullopt;
}

// Blanks around a field are allowed; anything else must match exactly.
LineSettings ParseSettings(const QString& settings)
{
    const QStringList fields = settings.split(QLatin1Char(','));
    if (fields.size() != 4) {
        InvalidSettingsText(settings, QStringLiteral("expected four fields, baud,parity,data,stop"));
    }
    LineSettings line;

    const QString baud = fields[0].trimmed();
    bool baud_ok = AllDigits(baud);
    const int baud_value = baud_ok ? baud.toInt(&baud_ok) : 0;
    if (!baud_ok || baud_value <= 0) {
        InvalidSettingsText(settings, QStringLiteral("baud rate \"%1\" is not a positive whole number").arg(fields[0]));
    }
    line.baud = baud_value;

    const auto parity = Lookup<QSerialPort::Parity>(fields[1].trimmed().toUpper(), {{"N", QSerialPort::NoParity},
                                                                                    {"E", QSerialPort::EvenParity},
                                                                                    {"O", QSerialPort::OddParity},
                                                                                    {"M", QSerialPort::MarkParity},
                                                                                    {"S", QSerialPort::SpaceParity}});
    if (!parity) {
        InvalidSettingsText(settings, QStringLiteral("parity \"%1\" is not one of N, E, O, M, S").arg(fields[1]));
    }
    line.parity = *parity;

    const auto data = Lookup<QSerialPort::DataBits>(
        fields[2].trimmed(),
        {{"5", QSerialPort::Data5}, {"6", QSerialPort::Data6}, {"7", QSerialPort::Data7}, {"8", QSerialPort::Data8}});
    if (!data) {
        InvalidSettingsText(settings, QStringLiteral("data bits \"%1\" is not 5, 6, 7 or 8").arg(fields[2]));
    }
    line.data = *data;

    const auto stop = Lookup<QSerialPort::StopBits>(
        fields[3].trimmed(),
        {{"1", QSerialPort::OneStop}, {"1.5", QSerialPort::OneAndHalfStop}, {"2", QSerialPort::TwoStop}});
    if (!stop) {
        InvalidSettingsText(settings, QStringLiteral("stop bits \"%1\" is not 1, 1.5 or 2").arg(fields[3]));
    }
    line.stop = *stop;
    return line;
}

// Who holds the device's lock file, and what to do about it; nothing when
// the lock is not what stands in the way.
std::optional<QString> LockRefusal(const QString& path)
{
    const PortLock lock = InspectPortLock(path.toStdString());
    const QString file = QString::fromStdString(lock.path);
    switch (lock.holder) {
    case PortLock::Holder::kRunning:
        return QStringLiteral("it is in use by process %1 (%2), which holds its lock file %3; close that program first")
            .arg(lock.pid)
            .arg(lock.program.empty() ? QStringLiteral("unknown program") : QString::fromStdString(lock.program), file);
    case PortLock::Holder::kGone: {
        const QString owner = QString::fromStdString(UserName(lock.owner));
        const QString who =
            lock.owner == 0 ? QStringLiteral("an administrator") : QStringLiteral("%1 or an administrator").arg(owner);
        return QStringLiteral(
                   "its lock file %1 was left by process %2, which is gone; the file belongs to %3, so only %4 can "
                   "remove it (sudo rm %1)")
            .arg(file)
            .arg(lock.pid)
            .arg(owner, who);
    }
    case PortLock::Holder::kUnknown:
        return QStringLiteral("its lock file %1 names no process; remove it if no program uses the device (rm %1)")
            .arg(file);
    case PortLock::Holder::kNone:
        break;
    }
    return std::nullopt;
}

QString OpenFailureText(const QString& path, QSerialPort::SerialPortError error, const QString& system_reason)
{
    const QString head = QStringLiteral("Cannot open %1: ").arg(path);
    if (error == QSerialPort::PermissionError) {
        const QByteArray local_path = path.toLocal8Bit();
        if (::access(local_path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            return head + QStringLiteral(
                              "permission denied. Add your user to the dialout group "
                              "(sudo usermod -aG dialout $USER) and log in again.");
        }
        if (const auto refusal = LockRefusal(path)) return head + *refusal;
        return head + QStringLiteral("the device is busy or locked by another program (%1)").arg(system_reason);
    }
    return head + system_reason;
}

// Why the device at path cannot serve as the serial line, or nothing. Only
// what can be told before opening: opening the multiplexer would create a
// new pseudo-terminal instead of reaching one. The same for every user.
std::optional<QString> RefusedBeforeOpen(const QString& path)
{
    const QByteArray local_path = path.toLocal8Bit();
    struct stat info {};
    // The system's own reason: the lock file QSerialPort would try next has
    // a longer name still, and its failure would read as a busy device.
    if (::stat(local_path.constData(), &info) != 0) {
        return QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // What the device is does not depend on who may open it.
    const QString not_serial = QStringLiteral("Cannot use %1: it is not a serial device").arg(path);
    if (!S_ISCHR(info.st_mode)) return not_serial;
    // The kernel files every terminal under the tty class; pseudo-terminals'
    // far ends are not listed at all.
    const QFileInfo device_class(
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(info.st_rdev)).arg(minor(info.st_rdev)));
    if (device_class.exists() && QFileInfo(device_class.symLinkTarget()).fileName() != QLatin1String("tty")) {
        return not_serial;
    }
    constexpr unsigned kTtyAuxMajor = 5;
    constexpr unsigned kMultiplexerMinor = 2;
    if (major(info.st_rdev) == kTtyAuxMajor && minor(info.st_rdev) == kMultiplexerMinor) {
        return QStringLiteral(
                   "Cannot use %1: it is the pseudo-terminal multiplexer, not a line; "
                   "use the far end of a pseudo-terminal (/dev/pts/N)")
            .arg(path);
    }
    return std::nullopt;
}

// Why the opened descriptor cannot serve as the serial line, or nothing;
// a line it can serve is claimed and emptied.
std::optional<QString> RefusedAfterOpen(const QString& path, int descriptor)
{
    if (::isatty(descriptor) == 0) {
        return QStringLiteral("Cannot use %1: it is not a serial line").arg(path);
    }
    // Only the near end of a pseudo-terminal answers this; it is no line.
    unsigned int number = 0;
    if (::ioctl(descriptor, TIOCGPTN, &number) == 0) {
        return QStringLiteral("Cannot use %1: it is the near end of a pseudo-terminal, not a line").arg(path);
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

rfc2217::LineSettings SessionLine(const LineSettings& line, std::int32_t handshaking)
{
    rfc2217::LineSettings session;
    session.baud = static_cast<std::uint32_t>(line.baud);
    switch (line.data) {
    case QSerialPort::Data5:
        session.data_bits = 5;
        break;
    case QSerialPort::Data6:
        session.data_bits = 6;
        break;
    case QSerialPort::Data7:
        session.data_bits = 7;
        break;
    default:
        session.data_bits = 8;
        break;
    }
    switch (line.parity) {
    case QSerialPort::EvenParity:
        session.parity = rfc2217::Parity::kEven;
        break;
    case QSerialPort::OddParity:
        session.parity = rfc2217::Parity::kOdd;
        break;
    case QSerialPort::MarkParity:
        session.parity = rfc2217::Parity::kMark;
        break;
    case QSerialPort::SpaceParity:
        session.parity = rfc2217::Parity::kSpace;
        break;
    default:
        session.parity = rfc2217::Parity::kNone;
        break;
    }
    session.stop = line.stop == QSerialPort::TwoStop          ? rfc2217::StopBits::kTwo
                   : line.stop == QSerialPort::OneAndHalfStop ? rfc2217::StopBits::kOneAndHalf
                                                              : rfc2217::StopBits::kOne;
    session.flow = handshaking == 1   ? rfc2217::FlowControl::kXonXoff
                   : handshaking >= 2 ? rfc2217::FlowControl::kHardware
                                      : rfc2217::FlowControl::kNone;
    return session;
}

}  // namespace

bool NamesAPseudoTerminalNumber(const QString& path)
{
    return QDir::cleanPath(path).startsWith(QLatin1String("/dev/pts/"));
}

struct SerialControl::State {
    QSerialPort port;
    std::int16_t comm_port = 1;
    QString device_override;
    QString settings_text = QStringLiteral("9600,N,8,1");
    LineSettings line;
    std::int32_t handshaking = 0;
    std::int16_t input_len = 0;
    std::int16_t receive_threshold = 0;
    bool dtr = false;
    bool rts = false;
    ModemLineRequests requested;
    std::int16_t comm_event = 0;
    QString last_open_failure;
    QString lost_reason;
    // Set when the device has gone; the port counts as closed from then on.
    bool lost = false;
    bool lost_notification_pending = false;
    bool in_output = false;

    NetworkLine network;
    bool open_in_background = false;
    // Between the start of an opening in the background and its outcome.
    bool connecting = false;
    // Inside a waiting open: the line's signals are the wait's business.
    bool waiting_open = false;
    // Connected and ready for data: the network line counts as open.
    bool network_ready = false;
    bool settings_report_pending = false;
};

SerialControl::SerialControl(QObject* parent) : QObject(parent), state_(std::make_unique<State>())
{
    ConnectNetworkSignals();
    connect(&state_->port, &QSerialPort::readyRead, this, [this] { HandleReadyRead(); });
    connect(&state_->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { HandlePortError(error); });
}

SerialControl::~SerialControl()
{
    state_->port.disconnect(this);
    state_->network.disconnect(this);
    if (state_->port.isOpen()) state_->port.close();
    state_->network.Close();
}

bool SerialControl::Active() const
{
    const NetworkLine::State network = state_->network.state();
    return state_->port.isOpen() || network == NetworkLine::State::kConnecting || network == NetworkLine::State::kOpen;
}

bool SerialControl::NetworkDevice() const { return NamesNetworkLine(devicePath().toStdString()); }

void SerialControl::setCommPort(std::int16_t port)
{
    if (port < 1) InvalidSetting(QStringLiteral("Port number %1 is not valid: ports count from 1").arg(port));
    if (Active()) {
        InvalidSetting(QStringLiteral("Port %1 is open: close it before choosing another port").arg(CommPort()));
    }
    state_->comm_port = port;
}

std::int16_t SerialControl::CommPort() const { return state_->comm_port; }

void SerialControl::setDeviceOverride(const QString& path)
{
    if (Active()) {
        InvalidSetting(QStringLiteral("Port %1 is open: close it before choosing another device").arg(CommPort()));
    }
    state_->device_override = path;
}

QString SerialControl::devicePath() const
{
    if (!state_->device_override.isEmpty()) return state_->device_override;
    return QStringLiteral("/dev/ttyS%1").arg(state_->comm_port - 1);
}

void SerialControl::setSettings(const QString& settings)
{
    const LineSettings parsed = ParseSettings(settings);
    const LineSettings previous = state_->line;
    state_->line = parsed;
    try {
        ApplyLineSettings(settings);
    } catch (const NumberedError&) {
        state_->line = previous;
        try {
            ApplyLineSettings(state_->settings_text);
        } catch (const NumberedError&) {
            // The device refused the old settings too; the first error says why.
        }
        throw;
    }
    state_->settings_text = settings;
}

QString SerialControl::Settings() const { return state_->settings_text; }

void SerialControl::setHandshaking(std::int32_t mode)
{
    if (mode < 0 || mode > 3) {
        InvalidSetting(QStringLiteral("Handshaking %1 is not valid: use 0, 1, 2 or 3").arg(mode));
    }
    state_->handshaking = mode;
    ApplyHandshaking();
}

void SerialControl::setInputLen(std::int16_t length)
{
    if (length < 0) InvalidSetting(QStringLiteral("Input length %1 is not valid: use 0 or more").arg(length));
    state_->input_len = length;
}

void SerialControl::setRThreshold(std::int16_t threshold)
{
    if (threshold < 0) {
        InvalidSetting(QStringLiteral("Receive threshold %1 is not valid: use 0 or more").arg(threshold));
    }
    state_->receive_threshold = threshold;
}

void SerialControl::setDTREnable(bool enable)
{
    state_->dtr = enable;
    ApplyModemLines();
}

void SerialControl::setRTSEnable(bool enable)
{
    state_->rts = enable;
    ApplyModemLines();
}

void SerialControl::setPortOpen(bool open)
{
    State& s = *state_;
    if (!open) {
        // Closing on purpose supersedes a loss that has not been reported yet.
        s.lost_notification_pending = false;
        if (s.port.isOpen()) s.port.close();
        s.port.clearError();
        s.network.Close();
        s.connecting = false;
        s.network_ready = false;
        s.settings_report_pending = false;
        return;
    }
    // Opening an open port does nothing: start-up opens once, and a second
    // request cannot mean anything else. Nor does opening one that is
    // still connecting.
    if (Active()) return;

    const QString path = devicePath();
    if (NamesNetworkLine(path.toStdString())) {
        OpenNetworkLine(path);
        return;
    }
    const auto refuse = [&s](const QString& reason) {
        s.last_open_failure = reason;
        throw NumberedError(kErrorDeviceUnavailable, reason.toStdString());
    };
    if (const auto refused = RefusedBeforeOpen(path)) refuse(*refused);
    // A lock left by one of this user's own programs that ended without
    // releasing it; QLockFile's own takeover also weighs host and program
    // names, which a crashed console of the same user should not need.
    TakeOverStaleLock(InspectPortLock(path.toStdString()));
    s.port.setPortName(OpenedDevicePath(path));
    s.port.clearError();
    if (!s.port.open(QIODevice::ReadWrite)) {
        const QString failure = OpenFailureText(path, s.port.error(), s.port.errorString());
        s.port.clearError();
        refuse(failure);
    }
    if (const auto refused = RefusedAfterOpen(path, static_cast<int>(s.port.handle()))) {
        s.port.close();
        s.port.clearError();
        refuse(*refused);
    }
    s.requested = {};
    s.last_open_failure.clear();
    s.lost_reason.clear();
    s.lost = false;
    s.lost_notification_pending = false;
    s.comm_event = 0;
    try {
        ApplyLineSettings(s.settings_text);
        ApplyHandshaking();
    } catch (const NumberedError&) {
        s.port.close();
        s.port.clearError();
        throw;
    }
    ApplyModemLines();
}

void SerialControl::OpenNetworkLine(const QString& url)
{
    State& s = *state_;
    NetworkLine::Options options;
    options.session.line = SessionLine(s.line, s.handshaking);
    options.session.dtr = s.dtr;
    options.session.rts = s.rts;
    s.last_open_failure.clear();
    s.lost_reason.clear();
    s.lost = false;
    s.lost_notification_pending = false;
    s.comm_event = 0;
    s.network_ready = false;
    s.settings_report_pending = false;
    const auto refuse = [&s](const QString& reason) {
        s.last_open_failure = reason;
        throw NumberedError(kErrorDeviceUnavailable, reason.toStdString());
    };
    if (!s.network.Open(url, options)) refuse(s.network.failureReason());
    const bool sends_modem_lines = s.network.url() && s.network.url()->scheme == LineScheme::kRfc2217;
    s.requested = sends_modem_lines ? ModemLineRequests{s.dtr, s.rts} : ModemLineRequests{};
    if (s.open_in_background) {
        s.connecting = true;
        return;
    }
    s.waiting_open = true;
    const bool ready = s.network.WaitUntilReady();
    s.waiting_open = false;
    if (!ready) {
        const QString reason = s.network.failureReason();
        s.network.Close();
        refuse(reason);
    }
    NetworkReady();
}

void SerialControl::setOpenInBackground(bool background) { state_->open_in_background = background; }

bool SerialControl::PortConnecting() const { return state_->connecting; }

QString SerialControl::lineSettingsWarning() const { return state_->network.SettingsWarning(); }

void SerialControl::ConnectNetworkSignals()
{
    NetworkLine& network = state_->network;
    connect(&network, &NetworkLine::readyForData, this, [this] {
        if (state_->connecting) NetworkReady();
    });
    connect(&network, &NetworkLine::openFailed, this, [this](const QString& reason) { NetworkOpenFailed(reason); });
    connect(&network, &NetworkLine::readyRead, this, [this] { NetworkReadyRead(); });
    connect(&network, &NetworkLine::lost, this, [this](const QString& reason) { NetworkLost(reason); });
    connect(&network, &NetworkLine::settingsReported, this, [this] { NetworkSettingsReported(); });
}

void SerialControl::NetworkReady()
{
    State& s = *state_;
    const bool announce = s.connecting;
    s.connecting = false;
    s.network_ready = true;
    // Everything that came before readiness is told afterwards, from the
    // event loop, as a local port tells of bytes that waited before opening.
    QMetaObject::invokeMethod(
        this,
        [this, announce] {
            State& later = *state_;
            if (!later.network_ready || later.lost) return;
            if (announce) Notify(kCommEventConnected);
            if (later.settings_report_pending) NetworkSettingsReported();
            NetworkReadyRead();
        },
        Qt::QueuedConnection);
}

void SerialControl::NetworkOpenFailed(const QString& reason)
{
    State& s = *state_;
    if (!s.connecting) return;
    s.connecting = false;
    s.last_open_failure = reason;
    s.network.Close();
    Notify(kCommEventConnectFailed);
}

void SerialControl::NetworkReadyRead()
{
    const State& s = *state_;
    if (s.waiting_open || !s.network_ready || s.lost || s.receive_threshold <= 0) return;
    if (s.network.BytesWaiting() < s.receive_threshold) return;
    Notify(kCommEventReceive);
}

void SerialControl::NetworkLost(const QString& reason)
{
    State& s = *state_;
    if (s.waiting_open) return;
    // Gone before it was ready: the opening failed.
    if (s.connecting) {
        NetworkOpenFailed(reason);
        return;
    }
    if (!s.network_ready || s.lost) return;
    s.lost = true;
    s.network_ready = false;
    s.lost_reason = reason;
    s.network.Close();
    Notify(kCommEventPortLost);
}

void SerialControl::NetworkSettingsReported()
{
    State& s = *state_;
    if (s.waiting_open || !s.network_ready) {
        s.settings_report_pending = true;
        return;
    }
    s.settings_report_pending = false;
    Notify(kCommEventLineSettings);
}

void SerialControl::Notify(std::int16_t event)
{
    state_->comm_event = event;
    emit OnComm();
}

bool SerialControl::PortOpen() const
{
    const State& s = *state_;
    if (s.network_ready) return s.network.IsOpen() && !s.lost;
    return s.port.isOpen() && !s.lost;
}

QString SerialControl::lastOpenFailure() const { return state_->last_open_failure; }

std::optional<termios> SerialControl::DeviceSettings() const
{
    if (!PortOpen()) return std::nullopt;
    termios settings{};
    if (::tcgetattr(static_cast<int>(state_->port.handle()), &settings) != 0) return std::nullopt;
    return settings;
}

SerialControl::ModemLineRequests SerialControl::ModemLinesRequested() const { return state_->requested; }

QString SerialControl::portLostReason() const { return state_->lost_reason; }

std::int16_t SerialControl::CommEvent() const { return state_->comm_event; }

int SerialControl::InBufferCount() const
{
    if (!PortOpen()) return 0;
    const qint64 waiting = state_->network_ready ? state_->network.BytesWaiting() : state_->port.bytesAvailable();
    return waiting > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(waiting);
}

QByteArray SerialControl::Input()
{
    if (!PortOpen()) return {};
    if (state_->network_ready) return state_->network.Read(state_->input_len);
    if (state_->input_len == 0) return state_->port.readAll();
    return state_->port.read(state_->input_len);
}

bool SerialControl::Output(const QByteArray& bytes)
{
    State& s = *state_;
    if (!PortOpen()) return false;
    if (s.network_ready) return s.network.Write(bytes);
    s.in_output = true;
    const qint64 taken = s.port.write(bytes);
    // Push the bytes to the device now: the caller may not return to the
    // event loop for a while after the last byte of a frame.
    if (taken == bytes.size()) s.port.flush();
    s.in_output = false;
    if (s.lost) return false;
    // A full output queue leaves an error behind although the bytes wait in
    // the port's own queue and go out as the line drains.
    if (s.port.error() != QSerialPort::NoError) s.port.clearError();
    return taken == bytes.size();
}

void SerialControl::HandleReadyRead()
{
    const State& s = *state_;
    if (s.lost || s.receive_threshold <= 0) return;
    if (s.port.bytesAvailable() < s.receive_threshold) return;
    state_->comm_event = kCommEventReceive;
    emit OnComm();
}

void SerialControl::HandlePortError(QSerialPort::SerialPortError error)
{
    // The signal comes straight from the failing system call.
    const int system_error = errno;
    State& s = *state_;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError) {
        return;
    }
    if (!s.port.isOpen() || s.lost) return;
    const bool hung_up = DeviceHungUp(static_cast<int>(s.port.handle()));
    // A write that finds the output queue full is no loss; any other failure
    // is, since a frame would be reported sent that never left, and a failed
    // read would keep being signalled.
    const bool queue_full = system_error == EAGAIN || system_error == EWOULDBLOCK;
    if (s.in_output && !hung_up && queue_full) return;
    s.lost = true;
    s.lost_reason = hung_up ? QStringLiteral("%1 was disconnected").arg(devicePath())
                            : QStringLiteral("%1 failed: %2").arg(devicePath(), s.port.errorString());
    s.lost_notification_pending = true;
    // Closing here would pull the device out from under QSerialPort while it
    // is still inside its read or write.
    QMetaObject::invokeMethod(
        this, [this] { FinishPortLost(); }, Qt::QueuedConnection);
}

void SerialControl::FinishPortLost()
{
    State& s = *state_;
    if (!s.lost_notification_pending) return;
    s.lost_notification_pending = false;
    if (s.port.isOpen()) s.port.close();
    s.port.clearError();
    s.comm_event = kCommEventPortLost;
    emit OnComm();
}

void SerialControl::ApplyLineSettings(const QString& settings)
{
    QSerialPort& port = state_->port;
    if (!port.isOpen()) return;
    const LineSettings& line = state_->line;
    const bool applied = port.setBaudRate(line.baud) && port.setParity(line.parity) && port.setDataBits(line.data) &&
                         port.setStopBits(line.stop);
    if (!applied) {
        const QString reason = port.errorString();
        port.clearError();
        InvalidSetting(
            QStringLiteral("%1 does not accept the settings \"%2\": %3").arg(devicePath(), settings, reason));
    }
}

void SerialControl::ApplyHandshaking()
{
    QSerialPort& port = state_->port;
    if (!port.isOpen()) return;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    switch (state_->handshaking) {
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
    if (!port.setFlowControl(flow)) {
        const QString reason = port.errorString();
        port.clearError();
        InvalidSetting(QStringLiteral("%1 does not accept handshaking %2: %3")
                           .arg(devicePath())
                           .arg(state_->handshaking)
                           .arg(reason));
    }
}

void SerialControl::ApplyModemLines()
{
    QSerialPort& port = state_->port;
    if (!port.isOpen()) return;
    // A pseudo-terminal has no modem lines; a refused request is no failure,
    // and the error it leaves must not linger into later reads.
    // What is recorded is what the device is asked, value for value.
    const bool dtr = state_->dtr;
    state_->requested.dtr = dtr;
    if (!port.setDataTerminalReady(dtr)) port.clearError();
    // Under RTS/CTS handshaking the line is the driver's, not ours.
    if (port.flowControl() == QSerialPort::HardwareControl) return;
    const bool rts = state_->rts;
    state_->requested.rts = rts;
    if (!port.setRequestToSend(rts)) port.clearError();
}

}  // namespace telk
