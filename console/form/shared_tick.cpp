// Shared timer events for all of the window's polling timers.
#include "shared_tick.h"

#include <QTimerEvent>

#include <algorithm>

namespace telk {

SharedTick::SharedTick(int interval_ms) : interval_ms_(interval_ms) {}

void TickTimer::start()
{
    active_ = true;
    // A timer switched on has work to look for: news for the wake below.
    wanted_ = false;
    tick_.Changed();
    tick_.Wake();
}

void TickTimer::stop()
{
    active_ = false;
    tick_.Changed();
}

TickTimer& SharedTick::Add(int phase_ms)
{
    timers_.push_back(std::unique_ptr<TickTimer>(new TickTimer(*this, phase_ms)));
    return *timers_.back();
}

void SharedTick::Changed()
{
    bool any_active = false;
    for (const auto& timer : timers_) any_active = any_active || timer->active_;
    // With every timer off the program sleeps until something else happens.
    if (!any_active) {
        timer_.stop();
        resting_ = false;
    } else if (!timer_.isActive() && !resting_) {
        // As a timer started on its own, the first tick comes a period on:
        // as if one had run at the end of the period before.
        grid_.start();
        run_point_ns_ = static_cast<qint64>(interval_ms_) * 1'000'000 - 1;
        for (const auto& timer : timers_) timer->wanted_ = true;
        ArmAfter(run_point_ns_);
    }
}

void SharedTick::SetRestsWhenIdle(bool rests)
{
    rests_when_idle_ = rests;
    if (!rests) Wake();
}

void SharedTick::Wake() { WakeFrom(timers_.empty() ? 0 : timers_.front()->phase_ms_); }

void SharedTick::WakeFrom(int phase_ms)
{
    bool news = false;
    for (const auto& timer : timers_) {
        if (timer->phase_ms_ < phase_ms || timer->wanted_) continue;
        timer->wanted_ = true;
        news = true;
    }
    // A tick under way arms the next one when it ends; with every timer
    // off there is nothing to arm.
    if (run_depth_ > 0 || (!timer_.isActive() && !resting_) || (!news && !resting_)) return;
    int next_phase_ms = 0;
    const qint64 next_ns = NextPoint(std::max(run_point_ns_, grid_.nsecsElapsed()), next_phase_ms);
    // An earlier point, for a phase woken now, replaces the one armed.
    if (next_ns >= 0 && (resting_ || next_ns < armed_point_ns_)) ArmAt(next_ns, next_phase_ms);
}

bool SharedTick::PhaseWanted(int phase_ms) const
{
    for (const auto& timer : timers_) {
        if (timer->phase_ms_ == phase_ms && timer->active_ && (timer->wanted_ || !rests_when_idle_)) return true;
    }
    return false;
}

qint64 SharedTick::NextPoint(qint64 after_ns, int& phase_ms) const
{
    const qint64 period_ns = static_cast<qint64>(interval_ms_) * 1'000'000;
    const qint64 period_start_ns = after_ns - after_ns % period_ns;
    for (const qint64 start_ns : {period_start_ns, period_start_ns + period_ns}) {
        for (const auto& timer : timers_) {
            const qint64 point_ns = start_ns + static_cast<qint64>(timer->phase_ms_) * 1'000'000;
            if (point_ns > after_ns && PhaseWanted(timer->phase_ms_)) {
                phase_ms = timer->phase_ms_;
                return point_ns;
            }
        }
    }
    return -1;
}

void SharedTick::ArmAfter(qint64 after_ns)
{
    int phase_ms = 0;
    const qint64 point_ns = NextPoint(after_ns, phase_ms);
    if (point_ns < 0) {
        Rest();
        return;
    }
    ArmAt(point_ns, phase_ms);
}

void SharedTick::ArmAt(qint64 point_ns, int phase_ms)
{
    const qint64 period_ns = static_cast<qint64>(interval_ms_) * 1'000'000;
    const qint64 now_ns = grid_.nsecsElapsed();
    // More than a period behind: the periods missed are not made up.
    if (point_ns < now_ns - period_ns) point_ns += (now_ns - point_ns) / period_ns * period_ns;
    armed_point_ns_ = point_ns;
    armed_phase_ms_ = phase_ms;
    resting_ = false;
    const qint64 wait_ns = std::max<qint64>(point_ns - now_ns, 0);
    timer_.start(static_cast<int>((wait_ns + 999'999) / 1'000'000), Qt::PreciseTimer, this);
}

void SharedTick::Rest()
{
    timer_.stop();
    bool any_active = false;
    for (const auto& timer : timers_) any_active = any_active || timer->active_;
    resting_ = any_active;
}

void SharedTick::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    ++wake_ups_;
    const int phase_ms = armed_phase_ms_;
    run_point_ns_ = armed_point_ns_;
    Run(&phase_ms);
}

void SharedTick::RunIfDue()
{
    if (timer_.isActive() && since_run_.isValid() && since_run_.elapsed() >= interval_ms_) Run(nullptr);
}

void SharedTick::Run(const int* phase_ms)
{
    since_run_.start();
    // Ticks run inside another's yield leave the arming to the outer one.
    const bool outermost = run_depth_ == 0;
    ++run_depth_;
    // Indexes, not iterators: a handler may start or stop timers.
    for (std::size_t index = 0; index < timers_.size(); ++index) {
        TickTimer& timer = *timers_[index];
        if (!timer.active_ || timer.running_) continue;
        if (phase_ms != nullptr && timer.phase_ms_ != *phase_ms) continue;
        // Its work is taken now; a wake while it runs asks for another tick.
        if (outermost) timer.wanted_ = false;
        timer.running_ = true;
        if (timer.handler_) timer.handler_();
        emit timer.timeout();
        timer.running_ = false;
    }
    --run_depth_;
    if (outermost && phase_ms != nullptr && timer_.isActive()) ArmAfter(run_point_ns_);
}

}  // namespace telk
