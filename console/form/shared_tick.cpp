// One timer event a period for all of the window's polling timers.
#include "shared_tick.h"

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

void SharedTick::Run()
{
    since_run_.start();
    // Indexes, not iterators: a handler may start or stop timers.
    for (std::size_t index = 0; index < timers_.size(); ++index) {
        TickTimer& timer = *timers_[index];
        if (!timer.active_ || timer.running_) continue;
        timer.running_ = true;
        if (timer.handler_) timer.handler_();
        emit timer.timeout();
        timer.running_ = false;
    }
}

}  // namespace telk
