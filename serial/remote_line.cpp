// The network line adapted to the line interface: the settings handed to the
// rfc2217 session, and what comes before readiness told after it.
#include "remote_line.h"

#include <QMetaObject>

namespace telk {

namespace {

// Turns one network line's signals into listener calls, steered by phase_. Open translates the
// request into session settings, starts the connection, and either returns while it is still
// connecting or waits for the outcome. BecomeReady and ConnectFailed end an opening, and the
// handlers joined in the constructor act only in the phases they belong to. During a waiting open
// they tell the listener nothing and only remember a settings report, because Open returns the
// outcome itself. A loss or a failed connection sets the phase to idle, copies the failure and
// closes the network line before the listener hears of it.
rfc2217::LineSettings SessionLine(const LineRequest& line)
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
    // Data8 arrives here too, along with any value not listed above.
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
    // Modes 2 and 3 both give kHardware, 1 gives kXonXoff and 0 gives kNone.
    session.flow = line.handshaking == 1   ? rfc2217::FlowControl::kXonXoff
                   : line.handshaking >= 2 ? rfc2217::FlowControl::kHardware
                                           : rfc2217::FlowControl::kNone;
    return session;
}

}  // namespace

RemoteLine::RemoteLine(LineListener& listener) : listener_(listener)
{
    connect(&network_, &NetworkLine::Ready, this, [this] {
        // In a waiting open the phase is kWaiting, so this does nothing and Open calls BecomeReady
        // itself.
        if (phase_ == Phase::kConnecting) BecomeReady(true);
    });
    connect(&network_, &NetworkLine::OpenFailed, this, [this] { ConnectFailed(); });
    connect(&network_, &NetworkLine::ReadyRead, this, [this] {
        // Bytes that come before readiness are not told here; the queued call in BecomeReady tells
        // of them.
        if (phase_ == Phase::kReady) listener_.LineReadyRead();
    });
    connect(&network_, &NetworkLine::Lost, this, [this] {
        // Gone before it was ready: the opening failed.
        if (phase_ == Phase::kConnecting) {
            ConnectFailed();
            return;
        }
        if (phase_ != Phase::kReady) return;
        phase_ = Phase::kIdle;
        // Copied before closing, so the report does not depend on what Close leaves in network_.
        const NetworkFailure failure = network_.failure();
        network_.Close();
        listener_.LineLost(LineLoss{LineLoss::Kind::kNetwork, url_.toStdString(), failure.detail, failure});
    });
    connect(&network_, &NetworkLine::SettingsReported, this, [this] {
        if (phase_ != Phase::kReady) {
            settings_report_pending_ = true;
            return;
        }
        settings_report_pending_ = false;
        listener_.LineSettingsReported();
    });
}

RemoteLine::~RemoteLine()
{
    // Disconnected first, so that closing cannot run the handlers and reach the listener from a
    // half-destroyed object.
    network_.disconnect(this);
    network_.Close();
}

LineRefusal RemoteLine::Refusal(const NetworkFailure& failure) const
{
    return LineRefusal{LineRefusal::Kind::kNetwork, url_.toStdString(), failure.detail, {}, failure};
}

LineRefusal RemoteLine::Open(const QString& url, const LineRequest& request, bool in_background)
{
    url_ = url;
    NetworkLine::Options options;
    options.session.line = SessionLine(request);
    options.session.dtr = request.dtr;
    options.session.rts = request.rts;
    phase_ = Phase::kIdle;
    // Cleared before the network line opens, so a report that arrives during the opening is kept
    // for BecomeReady.
    settings_report_pending_ = false;
    if (!network_.Open(url, options)) return Refusal(network_.failure());
    // Only rfc2217 carries modem line requests to the server; for a plain socket the record stays
    // empty, meaning nothing was asked.
    const bool sends_modem_lines = network_.url() && network_.url()->scheme == LineScheme::kRfc2217;
    requested_ = sends_modem_lines ? ModemLineRequests{request.dtr, request.rts} : ModemLineRequests{};
    if (in_background) {
        phase_ = Phase::kConnecting;
        // An empty refusal here means only that the opening has started; its outcome comes through
        // the signal handlers.
        return {};
    }
    phase_ = Phase::kWaiting;
    const bool ready = network_.WaitUntilReady();
    phase_ = Phase::kIdle;
    if (!ready) {
        const NetworkFailure failure = network_.failure();
        network_.Close();
        return Refusal(failure);
    }
    // The caller learns of success from the return value, so LineReady and LineConnected are left
    // out; a pending settings report and waiting bytes are still told.
    BecomeReady(false);
    return {};
}

void RemoteLine::Close()
{
    network_.Close();
    // A call still queued by BecomeReady finds this phase and does nothing.
    phase_ = Phase::kIdle;
    settings_report_pending_ = false;
}

bool RemoteLine::Busy() const
{
    const NetworkLine::State state = network_.state();
    return state == NetworkLine::State::kConnecting || state == NetworkLine::State::kOpen;
}

void RemoteLine::BecomeReady(bool announce)
{
    phase_ = Phase::kReady;
    // Told at once, so that the listener counts the line as open before the queued news reaches
    // it.
    if (announce) listener_.LineReady();
    // Everything that came before readiness is told afterwards, from the
    // event loop, as a local port tells of bytes that waited before opening.
    QMetaObject::invokeMethod(
        this,
        [this, announce] {
            if (phase_ != Phase::kReady) return;
            if (announce) listener_.LineConnected();
            // The phase is tested again after each listener call, since the listener may close the
            // line from inside it.
            if (phase_ != Phase::kReady) return;
            if (settings_report_pending_) {
                settings_report_pending_ = false;
                listener_.LineSettingsReported();
            }
            if (phase_ == Phase::kReady) listener_.LineReadyRead();
        },
        Qt::QueuedConnection);
}

void RemoteLine::ConnectFailed()
{
    // A failed opening may be signalled as OpenFailed and as Lost; the first sets the phase to
    // idle, so the second is not reported.
    if (phase_ != Phase::kConnecting) return;
    phase_ = Phase::kIdle;
    const NetworkFailure failure = network_.failure();
    network_.Close();
    listener_.LineConnectFailed(Refusal(failure));
}

}  // namespace telk
