// A self-pipe: the handler only records the signal and writes one byte,
// which the event loop's notifier picks up.
#include "termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace telk {
namespace {

constexpr std::array<int, 3> kTerminationSignals = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_received = 0;
int g_wake_read = -1;
int g_wake_write = -1;
std::array<struct sigaction, kTerminationSignals.size()> g_previous{};

void OnTerminationSignal(int signal)
{
    if (g_received != 0) {
        // Asked twice: whatever holds up the first shutdown, end now.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    g_received = signal;
    const int saved_errno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_wake_write, &byte, 1);
    errno = saved_errno;
}

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) ThrowErrno("cannot make the signal pipe");
    g_wake_read = ends[0];
    g_wake_write = ends[1];
    g_received = 0;
    notifier_ = std::make_unique<QSocketNotifier>(g_wake_read, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { TakeWakeUps(); });

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kTerminationSignals) sigaddset(&action.sa_mask, signal);
    // Interrupted system calls go on: the loop learns of the signal itself.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        if (::sigaction(kTerminationSignals[i], &action, &g_previous[i]) != 0) ThrowErrno("cannot catch signals");
    }
    // A signal blocked by whoever started the program would never arrive.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int signal : kTerminationSignals) sigaddset(&unblocked, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    // One that came before the notifier existed is announced at the first
    // round of the loop.
    if (g_received != 0) {
        QMetaObject::invokeMethod(
            this, [this] { TakeWakeUps(); }, Qt::QueuedConnection);
    }
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        ::sigaction(kTerminationSignals[i], &g_previous[i], nullptr);
    }
    notifier_.reset();
    ::close(g_wake_read);
    ::close(g_wake_write);
    g_wake_read = -1;
    g_wake_write = -1;
}

int TerminationSignals::Received() { return g_received; }

void TerminationSignals::TakeWakeUps()
{
    char bytes[64];
    while (::read(g_wake_read, bytes, sizeof bytes) > 0) {}
    const int signal = g_received;
    if (signal == 0 || announced_) return;
    announced_ = true;
    emit Arrived(signal);
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace telk
