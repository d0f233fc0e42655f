// One timer event a period for all of the window's polling timers.
#include "shared_tick.h"

#include <QMetaMethod>
#include <QTimerEvent>

namespace telk {

SharedTick::SharedTick(int interval_ms) : interval_ms_(interval_ms) {}

void TickTimer::start()
{
    active_ = true;
    tick_.Changed();
}

void TickTimer::stop()
{
    active_ = false;
    tick_.Changed();
}

TickTimer& SharedTick::Add()
{
    timers_.push_back(std::unique_ptr<TickTimer>(new TickTimer(*this)));
    return *timers_.back();
}

void SharedTick::Changed()
{
    bool any_active = false;
    for (const auto& timer : timers_) any_active = any_active || timer->active_;
    // With every timer off the program sleeps until something else happens.
    if (!any_active) {
        timer_.stop();
    } else if (!timer_.isActive()) {
        timer_.start(interval_ms_, this);
        since_run_.start();
    }
}

void SharedTick::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    Run();
}

void SharedTick::RunIfDue()
{
    if (timer_.isActive() && since_run_.isValid() && since_run_.elapsed() >= interval_ms_) Run();
}

void TickTimer::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&TickTimer::timeout)) ++watchers_;
}

void TickTimer::disconnectNotify(const QMetaMethod& signal)
{
    // Told with no signal named when a disconnect took several at once: how
    // many are left is not known then, so timeout() goes on being emitted.
    // (Asking the object here would wait on the lock the disconnect holds.)
    if (!signal.isValid()) {
        watchers_ = kWatchersUnknown;
    } else if (signal == QMetaMethod::fromSignal(&TickTimer::timeout) && watchers_ != kWatchersUnknown) {
        --watchers_;
    }
}

void SharedTick::Run()
{
    since_run_.start();
    // Indexes, not iterators: a handler may start or stop timers.
    for (std::size_t index = 0; index < timers_.size(); ++index) {
        TickTimer& timer = *timers_[index];
        if (!timer.active_ || timer.running_) continue;
        timer.running_ = true;
        if (timer.handler_) timer.handler_();
        if (timer.watchers_ != 0) emit timer.timeout();
        timer.running_ = false;
    }
}

}  // namespace telk
