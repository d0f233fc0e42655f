// telk-avr running the firmware, as a process: its answers over the
// pseudo-terminal against the node's answer table, byte corruption, the end
// on a signal, the command line, and the crash reports of two broken
// firmwares. Every wait is a poll() with a timeout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "node_packets.h"

extern char** environ;

namespace telk {
namespace {

using node::testing::Answer;
using node::testing::Command;
using node::testing::kConsole;
using node::testing::kNode;
using node::testing::MakePacket;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(10);

int MillisLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what descriptor has into text, waiting until deadline for the first
// byte; false at the end of the stream or on timeout.
bool ReadSome(int descriptor, std::string& text, SteadyClock::time_point deadline)
{
    pollfd wait{descriptor, POLLIN, 0};
    if (::poll(&wait, 1, MillisLeft(deadline)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
}

class Harness {
public:
    explicit Harness(std::vector<std::string> arguments)
    {
        int output[2];
        int errors[2];
        if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        arguments.insert(arguments.begin(), TELK_AVR_PROGRAM);
        std::vector<char*> argv;
        for (std::string& word : arguments) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TELK_AVR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << TELK_AVR_PROGRAM;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        ::close(errors[1]);
        output_ = output[0];
        errors_ = errors[0];
    }
    ~Harness()
    {
        if (line_ >= 0) ::close(line_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
        ::close(errors_);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Opens the pseudo-terminal named on the first line, as a console would.
    bool Attach()
    {
        const auto deadline = SteadyClock::now() + kWait;
        while (out_.find('\n') == std::string::npos) {
            if (!ReadSome(output_, out_, deadline)) return false;
        }
        line_ = ::open(out_.substr(0, out_.find('\n')).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line_ < 0) return false;
        termios raw{};
        tcgetattr(line_, &raw);
        cfmakeraw(&raw);
        tcsetattr(line_, TCSANOW, &raw);
        return true;
    }

    void Send(const Packet& packet)
    {
        std::array<std::uint8_t, kMaxFrameBytes> frame{};
        const std::size_t length = EncodeFrame(packet, frame);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t written = ::write(line_, frame.data() + done, length - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
            } else {
                pollfd wait{line_, POLLOUT, 0};
                ::poll(&wait, 1, 100);
            }
        }
    }

    // The next valid packet on the line, counting rejected frames meanwhile.
    std::optional<Packet> Next(SteadyClock::duration patience = kWait)
    {
        const auto deadline = SteadyClock::now() + patience;
        for (;;) {
            if (!pending_.empty()) {
                const Packet packet = pending_.front();
                pending_.erase(pending_.begin());
                return packet;
            }
            std::string bytes;
            if (!ReadSome(line_, bytes, deadline)) return std::nullopt;
            decoder_.FeedChunk(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                               [&](const Packet& packet) { pending_.push_back(packet); });
        }
    }

    std::uint64_t Rejected() const { return decoder_.counters().frames_rejected; }

    // Signals the harness and returns its exit status; its standard error is
    // in Errors() afterwards.
    std::optional<int> Stop(int signal_number)
    {
        ::kill(pid_, signal_number);
        return ExitStatus();
    }

    std::optional<int> ExitStatus()
    {
        const auto deadline = SteadyClock::now() + kWait;
        while (ReadSome(errors_, err_, deadline)) {
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    }

    const std::string& Errors() const { return err_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int line_ = -1;
    std::string out_;
    std::string err_;
    Decoder decoder_;
    std::vector<Packet> pending_;
};

Packet WithDestination(Packet packet, std::uint16_t destination)
{
    packet.destination = destination;
    return packet;
}

Packet LongestData(std::uint8_t ack)
{
    Packet packet = MakePacket(kNode, kConsole, ack, 0, {});
    packet.count = kMaxDataBytes;
    for (std::size_t i = 0; i < kMaxDataBytes; ++i) packet.data[i] = static_cast<std::uint8_t>(i * 7);
    packet.destination = ack == 1 ? kNode : kConsole;
    packet.source = ack == 1 ? kConsole : kNode;
    return packet;
}

struct Exchange {
    Packet request;
    std::optional<Packet> answer;  // none: the next exchange's answer comes first
};

// The same answers as the node's own table, now from the firmware over a
// 9600 bit/s line: a sequence, since registers and the address carry over.
TEST(FirmwareTest, AnswersAsTheNodeDoes)
{
    Harness harness({"--fast"});
    ASSERT_TRUE(harness.Attach());
    const std::vector<Exchange> exchanges = {
        {Command({128, 0, 0, 0, 0}), Answer(0, 1, {128, 0, 0, 0, 0})},
        {Command({146, 7, 0, 255, 42}), Answer(0, 1, {146, 7, 0, 255, 42})},
        {Command({18, 0, 0, 0, 0}), Answer(0, 1, {18, 7, 0, 255, 42})},
        {Command({19}), Answer(0, 1, {19, 0, 0, 0, 0})},
        {Command({147, 1, 2}), Answer(2, 1, {147, 1, 2})},
        {Command({77, 1, 2, 3, 4}), Answer(2, 1, {77, 1, 2, 3, 4})},
        {Command({}), Answer(2, 1, {})},
        {MakePacket(kNode, kConsole, 1, 0, {42, 0, 0, 0, 0}), Answer(0, 0, {42, 0, 0, 0, 0})},
        {LongestData(1), LongestData(0)},
        {WithDestination(Command({144, 9, 9, 9, 9}), kBroadcastAddress), std::nullopt},
        {WithDestination(Command({144, 8, 8, 8, 8}), 5), std::nullopt},
        {Command({16, 0, 0, 0, 0}), Answer(0, 1, {16, 9, 9, 9, 9})},
        {Command({160, 0x34, 0x12, 0, 0}), MakePacket(kConsole, 0x1234, 0, 1, {160, 0x34, 0x12, 0, 0})},
        {Command({16, 0, 0, 0, 0}), std::nullopt},
        {WithDestination(Command({16, 0, 0, 0, 0}), 0x1234), MakePacket(kConsole, 0x1234, 0, 1, {16, 9, 9, 9, 9})},
    };
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        harness.Send(exchanges[i].request);
        if (exchanges[i].answer) {
            EXPECT_EQ(harness.Next(), exchanges[i].answer) << "exchange " << i;
        }
    }
    EXPECT_EQ(harness.Rejected(), 0u);
    EXPECT_EQ(harness.Stop(SIGTERM), 0);
}

TEST(FirmwareTest, ScanSendsSamplesWithRow0UntilStopped)
{
    Harness harness({"--fast"});
    ASSERT_TRUE(harness.Attach());
    harness.Send(Command({144, 1, 2, 3, 4}));
    ASSERT_TRUE(harness.Next());
    harness.Send(MakePacket(kNode, 7, 1, 1, {255, 0, 0, 0, 0}));
    EXPECT_EQ(harness.Next(), MakePacket(7, kNode, 0, 1, {255, 0, 0, 0, 0}));
    for (const std::uint8_t sample : {0, 1, 2}) {
        EXPECT_EQ(harness.Next(), MakePacket(7, kNode, 0, 0, {sample, 1, 2, 3, 4}));
    }
    harness.Send(Command({254, 0, 0, 0, 0}));
    std::optional<Packet> packet;
    while ((packet = harness.Next()) && packet->cmd == 0) {
    }
    EXPECT_EQ(packet, Answer(0, 1, {254, 0, 0, 0, 0}));
    // Well over a simulated scan period of quiet.
    EXPECT_FALSE(harness.Next(std::chrono::milliseconds(500)));
}

TEST(FirmwareTest, CorruptedBytesMakeFramesFailTheirCheck)
{
    Harness harness({"--fast", "--corrupt-every", "1"});
    ASSERT_TRUE(harness.Attach());
    harness.Send(Command({128, 0, 0, 0, 0}));
    harness.Send(Command({16, 0, 0, 0, 0}));
    EXPECT_FALSE(harness.Next(std::chrono::seconds(1)));
    EXPECT_EQ(harness.Rejected(), 2u);
}

class SignalTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalTest, EndsCleanlyAndRemovesItsLink)
{
    char folder[] = "/tmp/telk-avr-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/port";
    {
        Harness harness({"--link", link});
        ASSERT_TRUE(harness.Attach());
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(harness.Stop(GetParam()), 0) << harness.Errors();
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

struct CrashCase {
    std::string name;
    std::string firmware;
    std::string reason;
    std::string pc;  // empty: anywhere
};

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, EndsWithTheReasonAndTheProgramCounter)
{
    Harness harness({"--fast", std::string(TELK_CRASH_FIRMWARE_DIR) + "/" + GetParam().firmware});
    EXPECT_EQ(harness.ExitStatus(), 3);
    EXPECT_NE(harness.Errors().find("firmware crashed: " + GetParam().reason), std::string::npos)
        << harness.Errors();
    EXPECT_NE(harness.Errors().find(" at PC 0x" + GetParam().pc), std::string::npos) << harness.Errors();
}

// The jump goes to word 0x3000, byte address 0x6000.
INSTANTIATE_TEST_SUITE_P(
    Firmwares, CrashTest,
    ::testing::Values(CrashCase{"JumpPastTheCode", "crash_jump.elf", "jump to an unprogrammed address", "6000"},
                      CrashCase{"RunawayRecursion", "crash_stack.elf", "stack overflow into data", ""}),
    [](const auto& info) { return info.param.name; });

struct CommandLineCase {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, RefusesWithAReason)
{
    Harness harness(GetParam().arguments);
    EXPECT_EQ(harness.ExitStatus(), GetParam().status);
    EXPECT_NE(harness.Errors().find(GetParam().message), std::string::npos) << harness.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"UnknownOption", {"--baud", "300"}, 2, "unknown option: --baud"},
        CommandLineCase{"ZeroCorruption", {"--corrupt-every", "0"}, 2, "--corrupt-every needs a count"},
        CommandLineCase{"MissingFirmware", {"/nonexistent/node.elf"}, 1, "cannot read the firmware"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace telk
