// Termination signals in a Qt event loop: the one mechanism's descriptor
// (pty/termination_signals.h) watched by a notifier, so that SIGINT, SIGTERM
// and SIGHUP arrive as a signal of this object instead of ending the process
// on the spot.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "termination_signals.h"

namespace telk {

class TerminationNotifier : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on; one object per process, made after
    // the application object. Throws std::system_error as the mechanism does.
    explicit TerminationNotifier(QObject* parent = nullptr);

    // The first signal caught, 0 while none has been.
    static int Received() { return pty::TerminationSignals::Received(); }

signals:
    // Raised in the event loop for the first signal.
    void Arrived(int signal);

private:
    void TakeWakeUps();

    pty::TerminationSignals signals_;
    QSocketNotifier notifier_;
    bool announced_ = false;
};

}  // namespace telk
