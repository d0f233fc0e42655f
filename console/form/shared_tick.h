// Polling timers that share one wake-up: each named timer can be started,
// stopped and watched on its own, and one timer event a period runs the
// active ones in the order they were made.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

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

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class TickTimer;
    void Changed();
    void Run();

    int interval_ms_;
    QBasicTimer timer_;
    QElapsedTimer since_run_;
    std::vector<std::unique_ptr<TickTimer>> timers_;
};

}  // namespace telk
