// The keeper of a line's life: when to try again, and which outcomes are news.
#include "line_keeper.h"

#include <QFileInfo>

#include "telk_errors.h"

namespace telk {

LineKeeper::LineKeeper(SerialControl& port, std::function<void()> open, QObject* parent)
    : QObject(parent), port_(port), open_(std::move(open))
{
    timer_.setInterval(kReconnectIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const LineOutcome outcome = Retry();
        if (outcome.kind != LineOutcome::Kind::kNone && handler_) handler_(outcome);
    });
}

bool LineKeeper::Reconnecting() const { return reconnect_ && !NamesAPseudoTerminalNumber(port_.DevicePath()); }

void LineKeeper::StartRetrying()
{
    if (Reconnecting() && !stopped_) timer_.start();
}

void LineKeeper::Stop()
{
    stopped_ = true;
    timer_.stop();
}

LineOutcome LineKeeper::Open()
{
    LineOutcome outcome;
    try {
        open_();
    } catch (const NumberedError& error) {
        if (error.number() != kErrorDeviceUnavailable) throw;
        outcome.kind = LineOutcome::Kind::kRefused;
        outcome.refusal = port_.LastOpenRefusal();
        outcome.retrying = Reconnecting();
        last_told_ = outcome.refusal;
        return outcome;
    }
    start_up_connecting_ = port_.PortConnecting();
    outcome.kind = start_up_connecting_ ? LineOutcome::Kind::kConnecting : LineOutcome::Kind::kOpened;
    return outcome;
}

LineOutcome LineKeeper::Retry()
{
    // A frame is written to one opening of the port or not at all.
    if ((hold_off_ && hold_off_()) || port_.PortConnecting()) return {};
    try {
        open_();
    } catch (const NumberedError& error) {
        if (error.number() == kErrorDeviceUnavailable) return StillRefused(port_.LastOpenRefusal());
        return StillRefused(
            LineRefusal{LineRefusal::Kind::kSettingsRefused, port_.DevicePath().toStdString(), error.what(), {}});
    }
    // A network line tells its outcome later.
    if (port_.PortConnecting()) return {};
    return Reconnected();
}

LineOutcome LineKeeper::StillRefused(const LineRefusal& refusal)
{
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::kStillRefused;
    outcome.refusal = refusal;
    // Once a second: only a new reason is news.
    outcome.new_reason = refusal != last_told_;
    last_told_ = refusal;
    return outcome;
}

LineOutcome LineKeeper::Reconnected()
{
    timer_.stop();
    last_told_ = {};
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::kReconnected;
    outcome.device = port_.DevicePath().toStdString();
    // A by-id or other link name says less than the device it now leads to.
    const QString resolved = port_.NetworkDevice() ? QString() : QFileInfo(port_.DevicePath()).canonicalFilePath();
    outcome.shown = resolved.isEmpty() ? outcome.device : resolved.toStdString();
    return outcome;
}

LineOutcome LineKeeper::Connected()
{
    if (!start_up_connecting_) return Reconnected();
    start_up_connecting_ = false;
    return LineOutcome{LineOutcome::Kind::kOpened, {}, {}, false, false, {}, {}};
}

LineOutcome LineKeeper::ConnectFailed()
{
    const LineRefusal refusal = port_.LastOpenRefusal();
    if (!start_up_connecting_) return StillRefused(refusal);
    start_up_connecting_ = false;
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::kRefused;
    outcome.refusal = refusal;
    outcome.retrying = Reconnecting();
    last_told_ = refusal;
    StartRetrying();
    return outcome;
}

LineOutcome LineKeeper::Lost()
{
    LineOutcome outcome;
    outcome.kind = LineOutcome::Kind::kLost;
    outcome.loss = port_.PortLoss();
    outcome.retrying = Reconnecting();
    // Nothing told is outstanding: the line had opened since.
    StartRetrying();
    return outcome;
}

}  // namespace telk
