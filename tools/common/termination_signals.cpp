// The termination signals through a pipe to the event loop: the handler
// only writes one byte, which is all a signal handler may safely do.
#include "termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace telk::tools {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void NoteSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

TerminationSignals::TerminationSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        received_ = true;
        emit Terminated();
    });
}

TerminationSignals::~TerminationSignals()
{
    for (const int signal : kTerminationSignals) std::signal(signal, SIG_DFL);
    notifier_.reset();
    for (int& end : g_pipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

}  // namespace telk::tools
