// Shared timer events for all of the window's polling timers.
#include "shared_tick.h"

#include <QTimerEvent>

#include <algorithm>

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
        // As a timer started on its own, the first tick comes a period on.
        grid_.start();
        armed_once_ = false;
        ArmForNextPoint(false);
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
    ArmForNextPoint(false);
}

void SharedTick::ArmForNextPoint(bool after_firing)
{
    const qint64 period_ns = static_cast<qint64>(interval_ms_) * 1'000'000;
    const auto phase_ns = [](int phase_ms) { return static_cast<qint64>(phase_ms) * 1'000'000; };
    const qint64 now_ns = grid_.nsecsElapsed();
    const int first_phase_ms = timers_.front()->phase_ms_;
    if (after_firing) {
        // The next phase in the period, or the first of the next period:
        // late timer events never leave a phase out.
        int next_phase_ms = first_phase_ms;
        for (const auto& timer : timers_) {
            if (timer->phase_ms_ > armed_phase_ms_) {
                next_phase_ms = timer->phase_ms_;
                break;
            }
        }
        qint64 point_ns = armed_point_ns_ - phase_ns(armed_phase_ms_) + phase_ns(next_phase_ms);
        if (next_phase_ms == first_phase_ms) point_ns += period_ns;
        // More than a period behind: the periods missed are not made up.
        if (point_ns < now_ns - period_ns) point_ns += (now_ns - point_ns) / period_ns * period_ns;
        armed_point_ns_ = point_ns;
        armed_phase_ms_ = next_phase_ms;
    } else {
        // Starting, or back from resting: the next point of any phase,
        // starting with the first phase of the next period when starting.
        const qint64 period_start_ns = now_ns - now_ns % period_ns;
        qint64 best_ns = -1;
        for (const qint64 start_ns : {period_start_ns, period_start_ns + period_ns}) {
            for (const auto& timer : timers_) {
                if (!armed_once_ && timer->phase_ms_ != first_phase_ms) continue;
                const qint64 point_ns = start_ns + phase_ns(timer->phase_ms_);
                if (point_ns > now_ns && (best_ns < 0 || point_ns < best_ns)) {
                    best_ns = point_ns;
                    armed_phase_ms_ = timer->phase_ms_;
                }
            }
            if (best_ns >= 0) break;
        }
        armed_point_ns_ = best_ns;
        armed_once_ = true;
    }
    const qint64 wait_ns = std::max<qint64>(armed_point_ns_ - now_ns, 0);
    timer_.start(static_cast<int>((wait_ns + 999'999) / 1'000'000), Qt::PreciseTimer, this);
}

void SharedTick::Rest()
{
    timer_.stop();
    resting_ = true;
}

void SharedTick::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    ++wake_ups_;
    const int phase_ms = armed_phase_ms_;
    ArmForNextPoint(true);
    Run(&phase_ms);
}

void SharedTick::RunIfDue()
{
    if (timer_.isActive() && since_run_.isValid() && since_run_.elapsed() >= interval_ms_) Run(nullptr);
}

void SharedTick::Run(const int* phase_ms)
{
    // A period is quiet when none of its phases was woken; ticks run inside
    // another's yield leave the choice to rest to the outer one.
    const bool outermost = run_depth_ == 0;
    const int first_phase_ms = timers_.empty() ? 0 : timers_.front()->phase_ms_;
    const int last_phase_ms = timers_.empty() ? 0 : timers_.back()->phase_ms_;
    since_run_.start();
    if (outermost && (phase_ms == nullptr || *phase_ms == first_phase_ms)) woken_ = false;
    ++run_depth_;
    // Indexes, not iterators: a handler may start or stop timers.
    for (std::size_t index = 0; index < timers_.size(); ++index) {
        TickTimer& timer = *timers_[index];
        if (!timer.active_ || timer.running_) continue;
        if (phase_ms != nullptr && timer.phase_ms_ != *phase_ms) continue;
        timer.running_ = true;
        if (timer.handler_) timer.handler_();
        emit timer.timeout();
        timer.running_ = false;
    }
    --run_depth_;
    const bool period_ends = phase_ms == nullptr || *phase_ms == last_phase_ms;
    if (outermost && period_ends && rests_when_idle_ && !woken_ && timer_.isActive()) Rest();
}

}  // namespace telk
