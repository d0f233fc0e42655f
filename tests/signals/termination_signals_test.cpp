// The one way programs learn of SIGINT, SIGTERM and SIGHUP, tested in this
// process: a signal makes the descriptor readable and is remembered, a
// second one ends the process, a failed set-up is an exception, and nothing
// of it reaches a program started from here.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "termination_signals.h"

namespace telk::pty {
namespace {

bool Readable(int descriptor)
{
    pollfd probe{descriptor, POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN) != 0;
}

std::string SignalName(int signal) { return signal == SIGINT ? "Interrupt" : signal == SIGTERM ? "Terminate" : "HangUp"; }

class SignalCaseTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalCaseTest, ArrivesAsAReadableDescriptorAndIsRemembered)
{
    const TerminationSignals signals;
    EXPECT_EQ(TerminationSignals::Received(), 0);
    EXPECT_FALSE(Readable(signals.Descriptor()));
    ASSERT_EQ(::raise(GetParam()), 0);
    EXPECT_EQ(TerminationSignals::Received(), GetParam());
    EXPECT_TRUE(Readable(signals.Descriptor()));
    signals.TakeWakeUps();
    EXPECT_FALSE(Readable(signals.Descriptor()));
    EXPECT_EQ(TerminationSignals::Received(), GetParam());
}

// A shutdown that hangs: asked again, the process goes at once.
TEST_P(SignalCaseTest, ASecondSignalEndsTheProcessAtOnce)
{
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            const TerminationSignals signals;
            ::raise(signal);
            ::raise(signal);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(signal), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCaseTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return SignalName(info.param); });

TEST(TerminationSignalsTest, AReaderThatHasGoneIsAFailedWrite)
{
    const TerminationSignals signals;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const char byte = 0;
    EXPECT_EQ(::write(ends[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

// The set-up with no descriptor left for its pipe: the exit code says
// whether it was reported (0), reported with another error (2) or passed over (1).
[[noreturn]] void SetUpWithoutDescriptors()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);
    try {
        const TerminationSignals signals;
    } catch (const std::system_error& error) {
        std::_Exit(error.code().value() == EMFILE ? 0 : 2);
    }
    std::_Exit(1);
}

TEST(TerminationSignalsTest, ASetUpThatFailsIsReported)
{
#ifdef TELK_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime fails on its own without descriptors";
#endif
    EXPECT_EXIT(SetUpWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

// A signalfd would need the signals blocked, and an ignored SIGPIPE stays
// ignored across exec: either would reach the node or ser2net started from
// a program, which then could not be stopped or would not notice a reader
// that has gone.
TEST(TerminationSignalsTest, AProgramStartedFromHereGetsTheDefaultsBack)
{
    const TerminationSignals signals;
    FILE* status = ::popen("exec cat /proc/self/status", "r");
    ASSERT_NE(status, nullptr);
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        std::sscanf(line, "SigBlk: %llx", &blocked);
        std::sscanf(line, "SigIgn: %llx", &ignored);
    }
    ::pclose(status);
    const auto bit = [](int signal) { return 1ULL << (signal - 1); };
    EXPECT_EQ(blocked & (bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP)), 0U) << std::hex << blocked;
    EXPECT_EQ(ignored & (bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGPIPE)), 0U) << std::hex << ignored;
}

}  // namespace
}  // namespace telk::pty
