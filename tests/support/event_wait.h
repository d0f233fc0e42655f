// Waiting in tests by running the event loop: on the loop's own events, with
// a deadline or a number of rounds bounding only a failure.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace telk::testing {

// Long enough for a node to answer on a loaded machine.
inline constexpr int kWaitForMs = 10000;

// Creates the QCoreApplication that QSerialPort's notifiers need, unless the
// test program made its own.
inline void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "telk_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Runs the event loop until done() holds or max_rounds rounds have passed;
// each round waits for at least one event. Returns done().
inline bool PumpEventsUntil(const std::function<bool()>& done, int max_rounds = 200)
{
    // Wakes the loop when nothing arrives, so that a missing event ends the
    // wait instead of hanging the test.
    QTimer wake;
    wake.start(20);
    for (int round = 0; round < max_rounds; ++round) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// Runs exactly `rounds` rounds of the event loop.
inline void PumpEvents(int rounds)
{
    PumpEventsUntil([] { return false; }, rounds);
}

// Runs the event loop as the program does, without pauses between rounds,
// until done() holds or timeout_ms has passed. Returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = kWaitForMs)
{
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace telk::testing
