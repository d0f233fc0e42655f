// Polling timers that share one wake-up: each named timer can be started,
// stopped and watched on its own, and one timer event a period runs the
// active ones in the order they were made. Told when there is work, the
// ticks can rest after a tick that found none, and start again on their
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
    explicit TickTimer(SharedTick& tick) : tick_(tick) {}

    SharedTick& tick_;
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

    // Runs after the timers made before it within each tick.
    TickTimer& Add();
    // Runs the active timers, apart from those already running, when a
    // period has passed since the last tick. For a handler's yields: a
    // timer event is never delivered again while its own handler runs.
    void RunIfDue();

    // With resting on, a tick during which Wake() was not called ends the
    // ticks until the next Wake() or start(); they then go on at the next
    // point of the grid the first tick set, as if they had never stopped.
    void setRestsWhenIdle(bool rests);
    // There is work for the ticks: a resting tick starts again, and a tick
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
    void Run();
    void Rest();

    int interval_ms_;
    QBasicTimer timer_;
    // Brings a resting tick back on the grid, then hands over to timer_.
    QBasicTimer back_on_grid_;
    QElapsedTimer since_run_;
    // The first tick's start: the grid's origin.
    QElapsedTimer grid_;
    bool rests_when_idle_ = false;
    bool resting_ = false;
    int run_depth_ = 0;
    bool woken_ = false;
    std::uint64_t wake_ups_ = 0;
    std::vector<std::unique_ptr<TickTimer>> timers_;
};

}  // namespace telk
