// Polling timers that share their wake-ups: each named timer can be started,
// stopped and watched on its own, and one timer event a period runs the
// active ones in the order they were made. A timer can be given a phase
// within the period, so that one made later runs later in the same period
// rather than right after the one before it. Told when there is work, and
// for which phases, the ticks can leave out the phases that have none and
// rest when none has, and start again on their grid when work comes: a
// quiet program then does not wake at all.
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
    void SetHandler(std::function<void()> handler) { handler_ = std::move(handler); }

signals:
    void timeout();

private:
    friend class SharedTick;
    TickTimer(SharedTick& tick, int phase_ms) : tick_(tick), phase_ms_(phase_ms) {}

    SharedTick& tick_;
    int phase_ms_;
    // Has work waiting for its next tick (with resting on).
    bool wanted_ = true;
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

    // With resting on, a phase runs only when it was woken since it last
    // ran, and with no phase woken the ticks rest until the next Wake() or
    // start(); they go on at the next point of the grid the first tick
    // set, as if they had never stopped.
    void SetRestsWhenIdle(bool rests);
    // There is work for the timers of every phase, or of this phase and
    // the later ones: they run at their next points of the grid.
    void Wake();
    void WakeFrom(int phase_ms);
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
    // The first point after after_ns of a phase with work, -1 for none.
    qint64 NextPoint(qint64 after_ns, int& phase_ms) const;
    // Arms timer_ for that point, or rests when there is none.
    void ArmAfter(qint64 after_ns);
    void ArmAt(qint64 point_ns, int phase_ms);
    bool PhaseWanted(int phase_ms) const;
    void Rest();

    int interval_ms_;
    QBasicTimer timer_;
    QElapsedTimer since_run_;
    // The first tick's start: the grid's origin.
    QElapsedTimer grid_;
    // The point and phase the armed timer_ is for, and the last point run.
    int armed_phase_ms_ = 0;
    qint64 armed_point_ns_ = 0;
    qint64 run_point_ns_ = 0;
    std::vector<std::unique_ptr<TickTimer>> timers_;
    bool rests_when_idle_ = false;
    bool resting_ = false;
    int run_depth_ = 0;
    std::uint64_t wake_ups_ = 0;
};

}  // namespace telk
