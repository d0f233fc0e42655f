// telk-node as a process: its pseudo-terminal, its answers over it, console
// restarts, the named link, and its command line. Every wait is a poll()
// with a timeout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "packets.h"

extern char** environ;

namespace telk::node {
namespace {

using testing::Answer;
using testing::Command;

constexpr int kWaitMs = 5000;

using SteadyClock = std::chrono::steady_clock;

int MillisLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for descriptor to become readable; false on timeout.
bool WaitReadable(int descriptor, SteadyClock::time_point deadline)
{
    pollfd wait{descriptor, POLLIN, 0};
    return ::poll(&wait, 1, MillisLeft(deadline)) > 0;
}

class NodeProgram {
public:
    explicit NodeProgram(const std::vector<std::string>& arguments)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> words{TELK_NODE_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TELK_NODE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << TELK_NODE_PROGRAM;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
        fcntl(output_, F_SETFL, O_NONBLOCK);
    }
    ~NodeProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    NodeProgram(const NodeProgram&) = delete;
    NodeProgram& operator=(const NodeProgram&) = delete;

    // The first line of standard output, without its line end.
    std::optional<std::string> FirstLine()
    {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
        while (text_.find('\n') == std::string::npos) {
            if (!ReadSome(deadline)) {
                return std::nullopt;
            }
        }
        return text_.substr(0, text_.find('\n'));
    }

    // Waits for the end of standard output and returns the exit status.
    std::optional<int> ExitStatus()
    {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
        while (ReadSome(deadline)) {}
        if (SteadyClock::now() >= deadline) {
            return std::nullopt;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    }

    std::optional<int> Terminate()
    {
        ::kill(pid_, SIGTERM);
        return ExitStatus();
    }

    const std::string& Output() const { return text_; }

private:
    // False at the end of the output or on timeout.
    bool ReadSome(SteadyClock::time_point deadline)
    {
        if (!WaitReadable(output_, deadline)) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        text_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

// The console's side of the pseudo-terminal.
class ConsoleEnd {
public:
    explicit ConsoleEnd(const std::string& path) : descriptor_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    // A pseudo-terminal's master, raw, for a node given the far end as its device.
    ConsoleEnd() : descriptor_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios raw{};
        if (descriptor_ < 0 || ::grantpt(descriptor_) != 0 || ::unlockpt(descriptor_) != 0 ||
            ::tcgetattr(descriptor_, &raw) != 0) {
            return;
        }
        ::cfmakeraw(&raw);
        ::tcsetattr(descriptor_, TCSANOW, &raw);
    }
    std::string FarEnd() const { return ::ptsname(descriptor_); }
    ~ConsoleEnd()
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    ConsoleEnd(const ConsoleEnd&) = delete;
    ConsoleEnd& operator=(const ConsoleEnd&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    void DiscardWaiting() { ::tcflush(descriptor_, TCIFLUSH); }

    bool Send(const Packet& packet)
    {
        std::array<std::uint8_t, kMaxFrameBytes> frame{};
        const std::size_t length = EncodeFrame(packet, frame);
        return ::write(descriptor_, frame.data(), length) == static_cast<ssize_t>(length);
    }

    std::optional<Packet> NextPacket()
    {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
        std::optional<Packet> found;
        while (!found && WaitReadable(descriptor_, deadline)) {
            std::uint8_t byte = 0;
            // Byte by byte, so that nothing after the packet is consumed.
            while (!found && ::read(descriptor_, &byte, 1) == 1) {
                if (decoder_.Feed(byte)) {
                    found = decoder_.packet();
                }
            }
        }
        return found;
    }

private:
    int descriptor_;
    Decoder decoder_;
};

TEST(ProgramTest, AnswersOverItsPseudoTerminalWithPacingOn)
{
    NodeProgram node({});
    const auto path = node.FirstLine();
    ASSERT_TRUE(path) << node.Output();
    ConsoleEnd console(*path);
    ASSERT_TRUE(console.IsOpen()) << *path;

    ASSERT_TRUE(console.Send(Command({145, 1, 2, 3, 4})));
    EXPECT_EQ(console.NextPacket(), Answer(0, 1, {145, 1, 2, 3, 4}));
    ASSERT_TRUE(console.Send(Command({17, 0, 0, 0, 0})));
    EXPECT_EQ(console.NextPacket(), Answer(0, 1, {17, 1, 2, 3, 4}));
    EXPECT_EQ(node.Terminate(), 0);
}

TEST(ProgramTest, KeepsAnsweringAcrossConsoleRestarts)
{
    NodeProgram node({"--no-pacing", "--address", "12"});
    const auto path = node.FirstLine();
    ASSERT_TRUE(path);
    Packet ping = Command({128, 5, 6, 7, 8});
    ping.destination = 12;
    for (int run = 1; run <= 3; ++run) {
        ConsoleEnd console(*path);
        ASSERT_TRUE(console.IsOpen()) << "run " << run;
        ASSERT_TRUE(console.Send(ping));
        const auto answer = console.NextPacket();
        ASSERT_TRUE(answer) << "run " << run;
        EXPECT_EQ(answer->source, 12);
        EXPECT_EQ(answer->data[1], 5);
    }
    EXPECT_EQ(node.Terminate(), 0);
}

TEST(ProgramTest, LinkNamesTheTerminalUntilExit)
{
    std::string folder_template = (std::filesystem::temp_directory_path() / "telk-node-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
    const std::filesystem::path folder = folder_template;
    const std::filesystem::path link = folder / "link";
    NodeProgram node({"--no-pacing", "--link", link.string()});
    const auto path = node.FirstLine();
    ASSERT_TRUE(path);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), *path);
    {
        ConsoleEnd console(link.string());
        ASSERT_TRUE(console.Send(Command({16, 0, 0, 0, 0})));
        EXPECT_TRUE(console.NextPacket());
    }
    EXPECT_EQ(node.Terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(folder);
}

// What waited in the device before the node opened it was meant for a
// node that has gone: answering it would send the console a stray answer.
TEST(ProgramTest, DeviceBytesWaitingBeforeTheOpenGoUnanswered)
{
    ConsoleEnd console;
    ASSERT_TRUE(console.IsOpen());
    ASSERT_TRUE(console.Send(Command({145, 9, 9, 9, 9})));
    NodeProgram node({"--no-pacing", "--device", console.FarEnd()});
    ASSERT_EQ(node.FirstLine(), console.FarEnd()) << node.Output();
    ASSERT_TRUE(console.Send(Command({145, 1, 2, 3, 4})));
    EXPECT_EQ(console.NextPacket(), Answer(0, 1, {145, 1, 2, 3, 4}));
    EXPECT_EQ(node.Terminate(), 0);
}

// A console that empties the line on opening, as ours does, still sees the
// scan from its start: the node scans when the line is opened, not into
// the line before.
TEST(ProgramTest, ScanOnOpenStartsWhenTheLineIsOpened)
{
    NodeProgram node({"--no-pacing", "--scan-on-open", "1", "--scan-period", "5"});
    const auto path = node.FirstLine();
    ASSERT_TRUE(path);
    // Long enough for dozens of scan packets, had the node begun at start-up.
    ::usleep(300'000);
    ConsoleEnd console(*path);
    ASSERT_TRUE(console.IsOpen());
    console.DiscardWaiting();
    const auto first = console.NextPacket();
    ASSERT_TRUE(first);
    // The first or, had the node seen the open before the emptying, the second.
    EXPECT_LE(first->data[0], 1) << "the scan began before the line was opened";
    EXPECT_EQ(node.Terminate(), 0);
}

struct CommandLineCase {
    std::string name;
    std::vector<std::string> arguments;
    int exit_status;
    std::string output_start;
};

void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ExitsAsExpected)
{
    NodeProgram node(GetParam().arguments);
    EXPECT_EQ(node.ExitStatus(), GetParam().exit_status);
    EXPECT_TRUE(node.Output().starts_with(GetParam().output_start)) << node.Output();
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest,
                         ::testing::Values(CommandLineCase{"Help", {"--help"}, 0, "Usage: telk-node"},
                                           CommandLineCase{"Version", {"--version"}, 0, "telk-node 1."},
                                           CommandLineCase{"BroadcastAddressRefused", {"--address", "65535"}, 2, ""},
                                           CommandLineCase{"MissingValue", {"--scan-period"}, 2, ""},
                                           CommandLineCase{"UnknownOption", {"--baud", "9600"}, 2, ""},
                                           CommandLineCase{"MissingDevice", {"--device", "/nonexistent/tty"}, 1, ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace telk::node
