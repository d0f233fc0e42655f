// Runs telk-avr as a process for tests and measurements: its pseudo-terminal
// opened as a console would, packets sent and decoded, its end and its
// standard error. Every wait is a poll() with a timeout.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec.h"

extern char** environ;

namespace telk::testing {

using SteadyClock = std::chrono::steady_clock;

inline constexpr auto kHarnessWait = std::chrono::seconds(10);

inline int MillisLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what descriptor has into text, waiting until deadline for the first
// byte; false at the end of the stream or on timeout.
inline bool ReadSome(int descriptor, std::string& text, SteadyClock::time_point deadline)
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
    Harness(const std::string& program, std::vector<std::string> arguments)
    {
        int output[2];
        int errors[2];
        if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& word : arguments) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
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
        const auto deadline = SteadyClock::now() + kHarnessWait;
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
        SendBytes(std::span(frame.data(), length));
    }

    // Line bytes as they are, all of them before returning.
    void SendBytes(std::span<const std::uint8_t> bytes)
    {
        const std::size_t length = bytes.size();
        std::size_t done = 0;
        while (done < length) {
            const ssize_t written = ::write(line_, bytes.data() + done, length - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
            } else {
                pollfd wait{line_, POLLOUT, 0};
                ::poll(&wait, 1, 100);
            }
        }
    }

    // The next valid packet on the line, counting rejected frames meanwhile.
    std::optional<Packet> Next(SteadyClock::duration patience = kHarnessWait)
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

    // The next count bytes on the line as they are, fewer on timeout. Not to
    // be mixed with Next() on the same run.
    std::vector<std::uint8_t> NextBytes(std::size_t count, SteadyClock::duration patience = kHarnessWait)
    {
        const auto deadline = SteadyClock::now() + patience;
        std::string bytes;
        while (bytes.size() < count && ReadSome(line_, bytes, deadline)) {}
        return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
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
        const auto deadline = SteadyClock::now() + kHarnessWait;
        while (ReadSome(errors_, err_, deadline)) {}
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

}  // namespace telk::testing
