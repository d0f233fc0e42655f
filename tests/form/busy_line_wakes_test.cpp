// The console under steady traffic, one frame a millisecond: the main
// thread wakes about once a tick for the received bytes, not once per
// arrival, and every frame still reaches the library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "event_wait.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::PseudoTerminal;
using testing::ScriptedLibrary;

// How often the calling thread has gone to sleep and been woken since it
// started, as the kernel counts it.
std::uint64_t ThreadWakeUps()
{
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        const std::string key = "voluntary_ctxt_switches:";
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// The socket notifiers' activations delivered in the program, a line's
// among them: each wakes the event loop or keeps it from sleeping.
class SocketActivations : public QObject {
public:
    SocketActivations() { QCoreApplication::instance()->installEventFilter(this); }
    ~SocketActivations() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::uint64_t Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::SockAct) ++count_;
        return QObject::eventFilter(watched, event);
    }

private:
    std::uint64_t count_ = 0;
};

class BusyLineTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        QApplication::setCursorFlashTime(0);
        serial.SetDeviceOverride(QString::fromStdString(pty.SlavePath()));
        library.frame_end_byte = 0x7E;
        Build(library);
        ASSERT_EQ(form->Form_Load(), TELK_Form1::StartOutcome::kRunning);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(pty.WaitUntilClaimed());
    }

    PseudoTerminal pty;
    ScriptedLibrary library;
};

TEST_F(BusyLineTest, AFrameAMillisecondWakesTheConsoleAboutOnceATick)
{
    constexpr int kSeconds = 1;
    std::atomic<bool> writing{true};
    std::atomic<int> frames_written{0};
    std::thread peer([&] {
        auto next = std::chrono::steady_clock::now();
        while (writing) {
            pty.Write(QByteArray("\x01\x7E", 2));
            ++frames_written;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
    SocketActivations activations;
    const std::uint64_t wake_ups_before = ThreadWakeUps();
    const std::uint64_t ticks_before = form->Ticks().WakeUps();
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const std::uint64_t wake_ups = ThreadWakeUps() - wake_ups_before;
    const std::uint64_t tick_wake_ups = form->Ticks().WakeUps() - ticks_before;
    const std::uint64_t line_activations = activations.Count();
    writing = false;
    peer.join();

    // Beside the ticks' own timer events, at most about one wake for the
    // line each tick period, with room for the paints: far below the
    // thousand arrivals.
    const std::uint64_t periods = kSeconds * 1000 / kTimerIntervalMs;
    EXPECT_LE(wake_ups, tick_wake_ups + 2 * periods) << tick_wake_ups << " tick wake-ups";
    // And the line is heard of about once a period, not spun on while its
    // bytes wait for the tick.
    EXPECT_LE(line_activations, periods + periods / 2);
    // Nothing lost meanwhile.
    const std::size_t expected = 2 * static_cast<std::size_t>(frames_written.load());
    EXPECT_TRUE(testing::WaitFor([&] { return library.received_bytes.size() == expected; }))
        << library.received_bytes.size() << " of " << expected;
}

}  // namespace
}  // namespace telk
