// Termination signals for a program with a Qt event loop: SIGINT, SIGTERM
// and SIGHUP arrive as a notification in the loop instead of ending the
// process on the spot, so that it leaves as it does when asked to close
// (ports closed, their lock files released, child processes stopped, files
// flushed). Shared by the console and the command-line tools.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace telk {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on; one object per process, made after
    // the application object. A second signal while the first is still
    // being handled ends the process at once, for a shutdown that hangs.
    // Throws std::system_error when the signals cannot be caught.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first signal caught, 0 while none has been. Set by the signal
    // itself, so code that runs before the event loop can ask.
    static int Received();

signals:
    // Raised in the event loop for the first signal.
    void Arrived(int signal);

private:
    void TakeWakeUps();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool announced_ = false;
};

// Writing to a pipe or socket whose reader has gone fails with EPIPE
// instead of ending the process; the writer reports it.
void IgnoreBrokenPipes();

}  // namespace telk
