// The one way every program learns of SIGINT, SIGTERM and SIGHUP: a handler
// that notes the signal and makes a descriptor readable, which the program's
// own loop watches (poll, or a Qt notifier over it), so that the program
// leaves as it does when asked to (lines closed, lock files released, child
// processes stopped, output flushed). Plain POSIX, no Qt.
#pragma once

namespace telk::pty {

class TerminationSignals {
public:
    // Catches the signals from now on; one object per process. SIGPIPE is
    // caught and let go, so that a reader that has gone shows up as a failed
    // write (EPIPE) instead of ending the process. A second termination
    // signal while the first is still being handled ends the process at
    // once, for a shutdown that hangs. Throws std::system_error when the
    // signals cannot be caught.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable once a signal has come; stays readable until TakeWakeUps.
    int Descriptor() const;
    // Empties the descriptor; Received() keeps its value.
    void TakeWakeUps() const;

    // The first signal caught, 0 while none has been. Set by the handler
    // itself, so code that runs before any loop can ask.
    static int Received();
};

}  // namespace telk::pty
