// Polling timers that share their wake-ups: each named timer can be started,
// stopped and watched on its own, and one timer event a period runs the
// active ones in the order they were made. A timer can be given a phase
// within the period, so that one made later runs later in the same period
// rather than right after the one before it. Told when there is work, the
// ticks can rest after a period that found none, and start again on their
// grid when work comes: a quiet program then does not wake at all.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace telk {

class SharedTick;

class TickTimer : public QObject {
    Q_OBJECT
public:
    bool isActive() const { return active_; }
    void start();
    void stop();
    // The owner's work for each tick, run before timeout() is emitted: a
    // plain call touches less memory after a sleep than a signal's
    // connection would.
    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

signals:
    void timeout();

private:
    friend class SharedTick;
    TickTimer(SharedTick& tick, int phase_ms) : tick_(tick), phase_ms_(phase_ms) {}

    SharedTick& tick_;
    int phase_ms_;
    std::function<void()> handler_;
    bool active_ = false;
    bool running_ = false;
};

class SharedTick : public QObject {
    Q_OBJECT
public:
    explicit SharedTick(int interval_ms);
    SharedTick(const SharedTick&) = delete;
    SharedTick& operator=(const SharedTick&) = delete;

    // Runs after the timers made before it within each period, phase_ms
    // after the period's start; a phase is never less than the one of the
    // timer made before.
    TickTimer& Add(int phase_ms = 0);
    // Runs the active timers, apart from those already running, when a
    // period has passed since the last tick. For a handler's yields: a
    // timer event is never delivered again while its own handler runs.
    void RunIfDue();

    // With resting on, a period during which Wake() was not called ends the
    // ticks until the next Wake() or start(); they then go on at the next
    // point of the grid the first tick set, as if they had never stopped.
    void setRestsWhenIdle(bool rests);
    // There is work for the ticks: resting ones start again, and a period
    // under way is followed by another.
    void Wake();
    bool Resting() const { return resting_; }
    // Timer events delivered so far, for counting the wake-ups.
    std::uint64_t WakeUps() const { return wake_ups_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class TickTimer;
    void Changed();
    // Runs the timers of this phase, or all of them.
    void Run(const int* phase_ms);
    // after_firing: for the phase after the one armed, else for the next
    // point from now.
    void ArmForNextPoint(bool after_firing);
    void Rest();

    int interval_ms_;
    QBasicTimer timer_;
    QElapsedTimer since_run_;
    // The first tick's start: the grid's origin.
    QElapsedTimer grid_;
    // The phase the armed timer_ is for.
    int armed_phase_ms_ = 0;
    qint64 armed_point_ns_ = 0;
    // Cleared on starting from all timers off: the first point is then the
    // first phase's, a period on.
    bool armed_once_ = false;
    std::vector<std::unique_ptr<TickTimer>> timers_;
    bool rests_when_idle_ = false;
    bool resting_ = false;
    int run_depth_ = 0;
    bool woken_ = false;
    std::uint64_t wake_ups_ = 0;
};

}  // namespace telk
