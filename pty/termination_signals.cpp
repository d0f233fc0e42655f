// A self-pipe rather than a signalfd: a signalfd needs the signals blocked,
// and a blocked mask is passed on to every program started from here, which
// could then not be stopped; caught signals are reset to the default by exec.
// The handler goes without SA_RESTART, so a write that blocks (a reader that
// stopped reading) returns EINTR and the program gets to end.
#include "termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace telk::pty {
namespace {

constexpr std::array<int, 3> kTerminationSignals = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_received = 0;
int g_wake_read = -1;
int g_wake_write = -1;
std::array<struct sigaction, kTerminationSignals.size()> g_previous{};
struct sigaction g_previous_broken_pipe {};

extern "C" void OnTerminationSignal(int signal)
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

// The write that raised it fails with EPIPE, and the writer reports that.
extern "C" void OnBrokenPipe(int) {}

[[noreturn]] void ThrowErrno(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void CloseWakeUps()
{
    ::close(g_wake_read);
    ::close(g_wake_write);
    g_wake_read = -1;
    g_wake_write = -1;
}

}  // namespace

TerminationSignals::TerminationSignals()
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) ThrowErrno(errno, "cannot make the signal pipe");
    g_wake_read = ends[0];
    g_wake_write = ends[1];
    g_received = 0;

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kTerminationSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        if (::sigaction(kTerminationSignals[i], &action, &g_previous[i]) != 0) {
            const int error = errno;
            for (std::size_t done = 0; done < i; ++done) ::sigaction(kTerminationSignals[done], &g_previous[done], nullptr);
            CloseWakeUps();
            ThrowErrno(error, "cannot catch signals");
        }
    }
    // Caught rather than ignored: an ignored signal stays ignored across
    // exec, and a program started from here would not die of SIGPIPE.
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = OnBrokenPipe;
    sigemptyset(&broken_pipe.sa_mask);
    ::sigaction(SIGPIPE, &broken_pipe, &g_previous_broken_pipe);
    // A signal blocked by whoever started the program would never arrive.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int signal : kTerminationSignals) sigaddset(&unblocked, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        ::sigaction(kTerminationSignals[i], &g_previous[i], nullptr);
    }
    ::sigaction(SIGPIPE, &g_previous_broken_pipe, nullptr);
    CloseWakeUps();
}

int TerminationSignals::Descriptor() const { return g_wake_read; }

void TerminationSignals::TakeWakeUps() const
{
    char bytes[64];
    while (::read(g_wake_read, bytes, sizeof bytes) > 0) {}
}

int TerminationSignals::Received() { return g_received; }

}  // namespace telk::pty
