// The console's serial-port control over one line: port numbers mapped to
// devices, the settings text, the modem lines, receive notifications and the
// one state a line is in.
#include "serial_control.h"

#include <QDir>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "line_url.h"
#include "telk_errors.h"

namespace telk {

namespace {

// Checks and stores the port's settings, opens one line at a time, and turns what that line tells
// into OnComm events, with comm_event_ saying which. Opening sets state_ to open or connecting,
// and the line's callbacks move it on to open, closed or lost. Each callback tests state_ first,
// so news left over from a closed line is dropped. Bytes are read from the line in bulk into
// received_, and received_next_ marks how far they have been handed out; counts of waiting bytes
// add that remainder to what the line still holds. Invalid settings and refused openings throw
// NumberedError.
[[noreturn]] void InvalidSetting(const QString& text) { throw NumberedError(kErrorInvalidSetting, text.toStdString()); }

[[noreturn]] void InvalidSettingsText(const QString& settings, const QString& detail)
{
    InvalidSetting(QStringLiteral("Invalid port settings \"%1\": %2").arg(settings, detail));
}

// Stricter than toInt, which would accept a sign as in "+9600" or blanks inside the quotes; an
// empty text fails as well.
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
// Fills the line fields of the request.
LineRequest ParseSettings(const QString& settings, LineRequest line)
{
    // The request is a copy, so a throw at any field leaves the caller's own untouched, and
    // handshaking and the modem lines pass through unchanged. "9600, e,7,2" gives 9600, even
    // parity, 7 data bits and 2 stop bits; "9600,N,8" has three fields and throws.
    const QStringList fields = settings.split(QLatin1Char(','));
    if (fields.size() != 4) {
        InvalidSettingsText(settings, QStringLiteral("expected four fields, baud,parity,data,stop"));
    }
    // Kept as written, blanks included, for Settings() to give back.
    line.text = settings;

    const QString baud = fields[0].trimmed();
    bool baud_ok = AllDigits(baud);
    // toInt clears baud_ok when the number does not fit an int, as with "3000000000"; "0" converts
    // but fails the test for a positive value.
    const int baud_value = baud_ok ? baud.toInt(&baud_ok) : 0;
    if (!baud_ok || baud_value <= 0) {
        InvalidSettingsText(settings, QStringLiteral("baud rate \"%1\" is not a positive whole number").arg(fields[0]));
    }
    line.baud = baud_value;

    // Put in upper case first because Lookup compares exactly, so "e" and "E" both mean even
    // parity.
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

// A short account for LastOpenFailure(); the programs word the refusal.
std::string RefusalFacts(const LineRefusal& refusal)
{
    switch (refusal.kind) {
    case LineRefusal::Kind::kNotSerialDevice:
        return "not a serial device";
    case LineRefusal::Kind::kMultiplexer:
        return "the pseudo-terminal multiplexer";
    case LineRefusal::Kind::kNotSerialLine:
        return "not a terminal";
    case LineRefusal::Kind::kPseudoTerminalNearEnd:
        return "the near end of a pseudo-terminal";
    case LineRefusal::Kind::kLockHeld:
        return "lock file " + refusal.lock.lock_file + " held by process " + std::to_string(refusal.lock.pid);
    case LineRefusal::Kind::kLockLeft:
        return "lock file " + refusal.lock.lock_file + " left by process " + std::to_string(refusal.lock.pid);
    case LineRefusal::Kind::kLockUnreadable:
        return "lock file " + refusal.lock.lock_file + " names no process";
    case LineRefusal::Kind::kDeviceLocked:
        return "held with flock by process " + std::to_string(refusal.lock.pid);
    case LineRefusal::Kind::kNetwork:
        return refusal.network.detail.empty() ? std::string("the network line failed")
                                              : "the network line failed: " + refusal.network.detail;
    // These kinds have no wording of their own and fall through to the system's error text. Naming
    // them instead of using a default lets the compiler warn when a new kind is not handled.
    case LineRefusal::Kind::kNone:
    case LineRefusal::Kind::kCannotOpen:
    case LineRefusal::Kind::kNoPermission:
    case LineRefusal::Kind::kBusy:
    case LineRefusal::Kind::kSettingsRefused:
        break;
    }
    return refusal.system_error;
}

}  // namespace

bool NamesAPseudoTerminalNumber(const QString& path)
{
    // Cleaning the path catches spellings such as "/dev//pts/3". It works on the text alone and
    // follows no links, so a link that leads to a pseudo-terminal gives false.
    return QDir::cleanPath(path).startsWith(QLatin1String("/dev/pts/"));
}

std::string LineRefusalSummary(const LineRefusal& refusal)
{
    // The error text stands alone here, without the path in front.
    if (refusal.kind == LineRefusal::Kind::kSettingsRefused) return refusal.system_error;
    return refusal.path + ": " + RefusalFacts(refusal);
}

SerialControl::SerialControl(QObject* parent) : SerialControl(MakeLine, parent) {}

// line_ stays null until the first setPortOpen(true); settings made before that gather in request_
// and are used by the opening.
SerialControl::SerialControl(LineFactory make_line, QObject* parent) : QObject(parent), make_line_(std::move(make_line))
{
}

SerialControl::~SerialControl()
{
    if (line_) line_->Close();
}

bool SerialControl::NetworkDevice() const { return NamesNetworkLine(DevicePath().toStdString()); }

void SerialControl::setCommPort(std::int16_t port)
{
    // DevicePath subtracts one, so port 1 is /dev/ttyS0 and a port 0 would name no device.
    if (port < 1) InvalidSetting(QStringLiteral("Port number %1 is not valid: ports count from 1").arg(port));
    if (Busy()) {
        InvalidSetting(QStringLiteral("Port %1 is open: close it before choosing another port").arg(CommPort()));
    }
    comm_port_ = port;
}

std::int16_t SerialControl::CommPort() const { return comm_port_; }

void SerialControl::SetDeviceOverride(const QString& path)
{
    if (Busy()) {
        InvalidSetting(QStringLiteral("Port %1 is open: close it before choosing another device").arg(CommPort()));
    }
    // Takes effect at the next opening, which compares the path with line_path_. An empty path
    // goes back to the numbered port.
    device_override_ = path;
}

QString SerialControl::DevicePath() const
{
    if (!device_override_.isEmpty()) return device_override_;
    return QStringLiteral("/dev/ttyS%1").arg(comm_port_ - 1);
}

void SerialControl::setSettings(const QString& settings)
{
    const LineRequest previous = request_;
    // A malformed text throws before the assignment, so request_ changes only once the whole text
    // has been accepted.
    request_ = ParseSettings(settings, request_);
    if (!line_) return;
    try {
        line_->ApplyLineSettings(request_);
    } catch (const NumberedError&) {
        // The line refused the new settings: both request_ and the device go back to the old ones,
        // so that Settings() keeps matching what was last accepted.
        request_ = previous;
        try {
            line_->ApplyLineSettings(request_);
        } catch (const NumberedError&) {
            // The device refused the old settings too; the first error says why.
        }
        // The inner handler has ended by now, so this rethrows the error raised by the new
        // settings, not the one from putting the old back.
        throw;
    }
}

QString SerialControl::Settings() const { return request_.text; }

void SerialControl::setHandshaking(std::int32_t mode)
{
    if (mode < 0 || mode > 3) {
        InvalidSetting(QStringLiteral("Handshaking %1 is not valid: use 0, 1, 2 or 3").arg(mode));
    }
    request_.handshaking = mode;
    if (line_) line_->ApplyHandshaking(request_);
}

void SerialControl::setInputLen(std::int16_t length)
{
    if (length < 0) InvalidSetting(QStringLiteral("Input length %1 is not valid: use 0 or more").arg(length));
    input_len_ = length;
}

void SerialControl::setRThreshold(std::int16_t threshold)
{
    if (threshold < 0) {
        InvalidSetting(QStringLiteral("Receive threshold %1 is not valid: use 0 or more").arg(threshold));
    }
    receive_threshold_ = threshold;
}

void SerialControl::setDTREnable(bool enable)
{
    // Stored even while no line exists, so that the next opening asks for it.
    request_.dtr = enable;
    if (line_) line_->ApplyModemLines(request_);
}

void SerialControl::setRTSEnable(bool enable)
{
    request_.rts = enable;
    if (line_) line_->ApplyModemLines(request_);
}

void SerialControl::Refuse(const LineRefusal& refusal)
{
    // Stored before the throw, so that LastOpenRefusal() and LastOpenFailure() answer once the
    // error has been caught.
    last_refusal_ = refusal;
    state_ = LineState::kClosed;
    throw NumberedError(kErrorDeviceUnavailable, LineRefusalSummary(refusal));
}

void SerialControl::setPortOpen(bool open)
{
    ForgetReceived();
    if (!open) {
        // Closing on purpose supersedes a loss that has not been reported yet.
        if (line_) line_->Close();
        state_ = LineState::kClosed;
        return;
    }
    // Opening an open port does nothing: start-up opens once, and a second
    // request cannot mean anything else. Nor does opening one that is
    // still connecting.
    if (Busy()) return;

    const QString path = DevicePath();
    // The kind of line follows the device; a line of the same device is kept,
    // since it may still have news queued for this control.
    if (!line_ || path != line_path_) {
        line_ = make_line_(path, *this);
        // A new line knows nothing of an earlier SetReceiveHeldForTick, so the choice is passed on
        // again.
        line_->SetArrivalToldOnce(hold_receive_);
        line_path_ = path;
    }
    // The last refusal, loss and event are cleared before the attempt, so that whatever is found
    // afterwards belongs to this opening.
    last_refusal_ = {};
    loss_ = {};
    comm_event_ = 0;
    const LineRefusal refusal = line_->Open(path, request_, open_in_background_);
    if (refusal) Refuse(refusal);
    // Reached only when the line was not refused, as Refuse does not return. A network line opened
    // in the background is not open yet and counts as connecting until LineReady or
    // LineConnectFailed.
    state_ = line_->IsOpen() ? LineState::kOpen : LineState::kConnecting;
}

void SerialControl::SetOpenInBackground(bool background) { open_in_background_ = background; }

bool SerialControl::PortConnecting() const { return state_ == LineState::kConnecting; }

QString SerialControl::LineSettingsWarning() const { return line_ ? line_->SettingsWarning() : QString(); }

void SerialControl::LineReady()
{
    // Changes only the state; the event follows with LineConnected, which tests the state again in
    // case the port was closed in between.
    if (state_ == LineState::kConnecting) state_ = LineState::kOpen;
}

void SerialControl::LineConnected()
{
    if (state_ == LineState::kOpen) Notify(kCommEventConnected);
}

void SerialControl::LineConnectFailed(const LineRefusal& refusal)
{
    if (state_ != LineState::kConnecting) return;
    state_ = LineState::kClosed;
    // Stored before the event, so that the OnComm handler can already read why. Nothing is thrown,
    // because setPortOpen returned long before.
    last_refusal_ = refusal;
    Notify(kCommEventConnectFailed);
}

void SerialControl::SetReceiveHeldForTick(bool held)
{
    hold_receive_ = held;
    if (line_) line_->SetArrivalToldOnce(held);
    // Without this, a notification held back at the switch would be lost and its bytes might wait
    // until another one arrived.
    if (!held) DeliverHeldReceive();
}

void SerialControl::LineReadyRead()
{
    if (state_ != LineState::kOpen || receive_threshold_ <= 0) return;
    if (hold_receive_) {
        // One ReceiveWaiting stands for all arrivals until DeliverHeldReceive clears the flag.
        if (receive_held_) return;
        receive_held_ = true;
        emit ReceiveWaiting();
        return;
    }
    // Bytes already read but not handed out count too: with a threshold of 10, 4 left in received_
    // and 5 in the line raise nothing, and one more byte does.
    if (!ThresholdMet()) return;
    Notify(kCommEventReceive);
}

void SerialControl::DeliverHeldReceive()
{
    if (!receive_held_) return;
    // Cleared before the event is raised, so that bytes arriving while the handler runs can raise
    // ReceiveWaiting again.
    receive_held_ = false;
    if (state_ != LineState::kOpen || receive_threshold_ <= 0) return;
    if (!ThresholdMet()) {
        // With a threshold of 8 and 5 bytes waiting, the 5 move to received_ and the next 3 to
        // arrive complete the count. Left in the line, they could keep it from telling of those 3.
        TakeWaiting();
        return;
    }
    Notify(kCommEventReceive);
}

void SerialControl::TakeWaiting()
{
    // Drops what has been handed out and appends the new bytes behind the rest, so arrival order
    // is kept.
    received_ = received_.sliced(received_next_) + line_->Read(0);
    received_next_ = 0;
}

void SerialControl::LineLost(const LineLoss& loss)
{
    // A loss told twice, for instance by a read and then a write, counts once, since the first
    // leaves the open state.
    if (state_ != LineState::kOpen) return;
    state_ = LineState::kLost;
    loss_ = loss;
    // Closing here would pull the device out from under the line while it
    // is still inside its read or write.
    QMetaObject::invokeMethod(
        this, [this] { FinishPortLost(); }, Qt::QueuedConnection);
}

void SerialControl::FinishPortLost()
{
    // Closed on purpose, or reopened, since.
    if (state_ != LineState::kLost) return;
    // The line is closed and the old bytes dropped before the event, so that a handler may reopen
    // the port at once. The state stays kLost until then.
    line_->Close();
    ForgetReceived();
    Notify(kCommEventPortLost);
}

void SerialControl::LineSettingsReported()
{
    if (state_ == LineState::kOpen) Notify(kCommEventLineSettings);
}

void SerialControl::Notify(std::int16_t event)
{
    // OnComm carries no argument, so the code is stored first. A directly connected handler runs
    // inside the emit and may close or reopen the port, which is why callers make Notify their
    // last step.
    comm_event_ = event;
    emit OnComm();
}

// The state is tested first: it is open only when a line exists, so a null line_ is not reached.
bool SerialControl::PortOpen() const { return state_ == LineState::kOpen && line_->IsOpen(); }

QString SerialControl::LastOpenFailure() const
{
    return last_refusal_ ? QString::fromStdString(LineRefusalSummary(last_refusal_)) : QString();
}

std::optional<termios> SerialControl::DeviceSettings() const
{
    if (!PortOpen()) return std::nullopt;
    return line_->DeviceSettings();
}

SerialControl::ModemLineRequests SerialControl::ModemLinesRequested() const
{
    return line_ ? line_->ModemLinesRequested() : ModemLineRequests{};
}

std::int16_t SerialControl::CommEvent() const { return comm_event_; }

int SerialControl::InBufferCount() const
{
    if (!PortOpen()) return 0;
    const qint64 waiting = ReceivedLeft() + line_->BytesWaiting();
    // Added up in 64 bits and capped at the largest int, so that a huge backlog does not turn
    // negative.
    return waiting > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(waiting);
}

QByteArray SerialControl::Input() { return InputView().toByteArray(); }

QByteArrayView SerialControl::InputView()
{
    // Once the port is lost nothing more is handed out, even if bytes remain in received_;
    // FinishPortLost drops them.
    if (!PortOpen()) return {};
    if (input_len_ == 0) {
        // All waiting bytes: what is left of the last reading, then the rest.
        received_ = received_.sliced(received_next_) + line_->Read(0);
        // All bytes count as taken, yet the buffer is kept, because the returned view points into
        // it.
        received_next_ = received_.size();
        return QByteArrayView(received_);
    }
    // One read of the line and no copy for each byte taken, however small
    // InputLen is.
    if (ReceivedLeft() == 0) {
        received_ = line_->Read(0);
        received_next_ = 0;
    }
    // The end of a reading can come up short: 10 bytes with InputLen 4 are served as 4, 4 and 2,
    // even if more have reached the line meanwhile.
    const qsizetype taken = std::min<qsizetype>(input_len_, ReceivedLeft());
    const QByteArrayView bytes(received_.constData() + received_next_, taken);
    received_next_ += taken;
    return bytes;
}

void SerialControl::ForgetReceived()
{
    received_.clear();
    received_next_ = 0;
    // A flag left set would make the next arrival on a reopened port raise no ReceiveWaiting.
    receive_held_ = false;
}

bool SerialControl::Output(const QByteArray& bytes)
{
    if (!PortOpen()) return false;
    const bool written = line_->Write(bytes);
    // The write itself may find the device gone and call LineLost before it returns, so the state
    // is tested again afterwards.
    return written && state_ == LineState::kOpen;
}

}  // namespace telk
