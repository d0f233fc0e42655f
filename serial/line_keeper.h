// The one keeper of a line's life for the console and every tool: opening
// at start-up, a line that connects in the background, a line lost, and
// under reconnect one attempt a second until it opens again. Never a name
// straight into /dev/pts: a freed number goes to the next pseudo-terminal
// anyone opens. It says nothing itself; each step returns an outcome for
// the program to word.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

#include "line_outcome.h"
#include "serial_control.h"

namespace telk {

inline constexpr int kReconnectIntervalMs = 1000;

struct LineOutcome {
    enum class Kind {
        kNone,          // nothing to tell: an attempt held off, or a line still connecting
        kOpened,        // start-up's line is open
        kConnecting,    // start-up's line connects in the background
        kRefused,       // start-up's line could not be opened
        kStillRefused,  // an attempt to reopen failed
        kLost,          // the open line went
        kReconnected,   // an attempt to reopen succeeded
    };
    Kind kind = Kind::kNone;
    LineRefusal refusal;  // kRefused, kStillRefused
    LineLoss loss;        // kLost
    // kRefused, kLost: whether the keeper tries again every second.
    bool retrying = false;
    // kStillRefused: the reason differs from the last one told.
    bool new_reason = false;
    // kReconnected: the device as named, and what it names now: a link
    // resolved to the device it leads to, a network line as it is.
    std::string device;
    std::string shown;

    bool operator==(const LineOutcome&) const = default;
};

class LineKeeper : public QObject {
    Q_OBJECT
public:
    // open opens port as the program does, throwing what setPortOpen and
    // the setters throw.
    LineKeeper(SerialControl& port, std::function<void()> open, QObject* parent = nullptr);

    // By default a line is opened once and not again.
    void SetReconnect(bool reconnect) { reconnect_ = reconnect; }
    // An attempt waits while this holds (a frame half written, say).
    void SetHoldOff(std::function<bool()> hold_off) { hold_off_ = std::move(hold_off); }
    // Where the outcomes of the attempts the timer makes go.
    void OnOutcome(std::function<void(const LineOutcome&)> handler) { handler_ = std::move(handler); }
    // Whether a line that goes or cannot be opened is tried again: asked
    // for, and under a name that still means the same device.
    bool Reconnecting() const;

    // Start-up's open: kOpened, kConnecting or kRefused. Errors other than
    // an unavailable device (a malformed setting) are thrown. A refusal is
    // not retried until StartRetrying(), so that the program may tell of it
    // first.
    LineOutcome Open();
    void StartRetrying();
    // One attempt, as the timer makes it: kNone, kStillRefused or kReconnected.
    LineOutcome Retry();
    // The port's kCommEventConnected and kCommEventConnectFailed.
    LineOutcome Connected();
    LineOutcome ConnectFailed();
    // The port's loss, once its notification has been handled.
    LineOutcome Lost();
    // For good: nothing is tried again.
    void Stop();

    QTimer& Timer() { return timer_; }

private:
    LineOutcome StillRefused(const LineRefusal& refusal);
    LineOutcome Reconnected();

    SerialControl& port_;
    std::function<void()> open_;
    std::function<bool()> hold_off_;
    std::function<void(const LineOutcome&)> handler_;
    QTimer timer_;
    LineRefusal last_told_;
    bool reconnect_ = false;
    bool start_up_connecting_ = false;
    bool stopped_ = false;
};

}  // namespace telk
