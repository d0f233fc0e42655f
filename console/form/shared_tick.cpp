// One timer event a period for all of the window's polling timers.
#include "shared_tick.h"

#include <QTimerEvent>

namespace telk {

SharedTick::SharedTick(int interval_ms) : interval_ms_(interval_ms) {}

void TickTimer::start()
{
    active_ = true;
    tick_.Changed();
    // A timer switched on has work to look for.
    tick_.Wake();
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
        back_on_grid_.stop();
        resting_ = false;
    } else if (!timer_.isActive() && !resting_) {
        timer_.start(interval_ms_, this);
        since_run_.start();
        grid_.start();
    }
}

void SharedTick::setRestsWhenIdle(bool rests)
{
    rests_when_idle_ = rests;
    if (!rests) Wake();
}

void SharedTick::Wake()
{
    woken_ = true;
    if (!resting_) return;
    resting_ = false;
    // The next point of the grid, at least a millisecond away: a tick is
    // never early, and the order within a period stays what it was.
    const qint64 period_ns = static_cast<qint64>(interval_ms_) * 1'000'000;
    const qint64 to_next_ns = period_ns - grid_.nsecsElapsed() % period_ns;
    const int delay_ms = static_cast<int>((to_next_ns + 999'999) / 1'000'000);
    back_on_grid_.start(delay_ms, Qt::PreciseTimer, this);
}

void SharedTick::Rest()
{
    timer_.stop();
    resting_ = true;
}

void SharedTick::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == back_on_grid_.timerId()) {
        back_on_grid_.stop();
        ++wake_ups_;
        timer_.start(interval_ms_, this);
        Run();
        return;
    }
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    ++wake_ups_;
    Run();
}

void SharedTick::RunIfDue()
{
    if (timer_.isActive() && since_run_.isValid() && since_run_.elapsed() >= interval_ms_) Run();
}

void SharedTick::Run()
{
    since_run_.start();
    // A tick run inside another's yield leaves the choice to rest to the
    // outer one, which is still at work.
    const bool outermost = run_depth_ == 0;
    if (outermost) woken_ = false;
    ++run_depth_;
    // Indexes, not iterators: a handler may start or stop timers.
    for (std::size_t index = 0; index < timers_.size(); ++index) {
        TickTimer& timer = *timers_[index];
        if (!timer.active_ || timer.running_) continue;
        timer.running_ = true;
        if (timer.handler_) timer.handler_();
        emit timer.timeout();
        timer.running_ = false;
    }
    --run_depth_;
    if (outermost && rests_when_idle_ && !woken_ && timer_.isActive()) Rest();
}

}  // namespace telk
