// Runs a line tool from the build's bin folder as a user would: arguments,
// extra environment, standard output and error collected, the exit status
// and the signals it is sent; standard input, when asked, a pipe the test
// writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Starts a program in a process group of its own with its output on pipes, and gathers what it
// writes until it ends or a time limit passes. Collect is the one place that reads the pipes; the
// waiting methods call it in a loop against a deadline and look at the text gathered so far.
// Finish reads both streams to their end before it asks for the exit status. The destructor kills
// what is left of the group, so a failed test leaves no tool running.
extern char** environ;

namespace telk::testing {

struct ToolResult {
    int status = -1;  // exit status, or -1 when it did not end in time
    std::string out;
    std::string err;
};

class ToolProcess {
public:
    ToolProcess(const std::string& program, std::vector<std::string> arguments,
                const std::vector<std::string>& environment = {}, bool piped_input = false)
    {
        int output[2];
        int errors[2];
        int input[2] = {-1, -1};
        // With O_CLOEXEC the child keeps only the copies made by dup2, which lose the flag.
        // Otherwise it would also hold the write end of its own input and never see that input
        // end.
        if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        if (piped_input && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped_input) posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        // A group of its own, so that a pipeline's programs all go at the end.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // By custom the first argument is the program's own name. argv points into these strings,
        // so the vector must not change between here and the spawn.
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& word : arguments) argv.push_back(word.data());
        argv.push_back(nullptr);
        // The caller's variables go before the inherited ones, so that a lookup taking the first
        // match, as glibc's getenv does, finds the caller's value.
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(output[1]);
        ::close(errors[1]);
        // The parent has to give up the child's ends, the two write ends above included: while it
        // held one, read would never return 0 and Finish would wait until its deadline.
        if (piped_input) ::close(input[0]);
        input_ = input[1];
        output_ = output[0];
        errors_ = errors[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
        // The group was set up with id 0, which means the child's own process id. It is kept apart
        // because pid_ is cleared once the child has been waited for.
        group_ = pid_;
    }
    ~ToolProcess()
    {
        // A positive pid_ means the child has not been waited for yet, so it is killed with its
        // group and then reaped, which leaves no zombie.
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        } else if (group_ > 0) {
            // Whatever of a pipeline outlived its shell.
            ::kill(-group_, SIGKILL);
        }
        CloseInput();
        ::close(output_);
        ::close(errors_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Reaches the tool alone, not its group. Call it before Finish has taken the exit status, as
    // pid_ is -1 from then on.
    void Signal(int signal) const { ::kill(pid_, signal); }
    void WriteInput(const std::string& text) const
    {
        // Needs a process started with piped_input; without it input_ is -1 and the write fails. A
        // partial write counts as a failure too.
        if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("standard input not written");
        }
    }
    void CloseInput()
    {
        if (input_ >= 0) ::close(input_);
        // Marks the pipe as closed, so the destructor's call after an explicit one does nothing.
        // For the tool, closing it is the end of its input.
        input_ = -1;
    }
    const std::string& Output() const { return result_.out; }

    // Reads what the tool has written, waiting up to timeout_ms for more.
    void Collect(int timeout_ms)
    {
        // Both streams are watched together, so a tool that writes much to one is not blocked on a
        // full pipe while the test waits for the other.
        pollfd watched[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
        if (::poll(watched, 2, timeout_ms) <= 0) return;
        char buffer[65536];
        // A pipe whose writers are gone and which holds no more data reports POLLHUP without
        // POLLIN. Reading then as well returns 0, which is how the end is noticed.
        if ((watched[0].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got > 0) result_.out.append(buffer, static_cast<std::size_t>(got));
            if (got == 0) out_closed_ = true;
        }
        if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t got = ::read(errors_, buffer, sizeof buffer);
            if (got > 0) result_.err.append(buffer, static_cast<std::size_t>(got));
            if (got == 0) err_closed_ = true;
        }
    }

    // Collects until the standard output holds lines lines or timeout_ms passes.
    bool WaitForLines(std::size_t lines, int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (CountLines() < lines && std::chrono::steady_clock::now() < deadline && !out_closed_) Collect(50);
        // Counted once more, because the last Collect may have brought the missing lines just as
        // the time ran out or the stream ended.
        return CountLines() >= lines;
    }

    // Collects until standard error holds text or timeout_ms passes.
    bool WaitForError(const std::string& text, int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (result_.err.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               !err_closed_) {
            Collect(50);
        }
        return result_.err.find(text) != std::string::npos;
    }

    // Waits for the end, collecting everything; status -1 if it did not end in time.
    ToolResult Finish(int timeout_ms = 20000)
    {
        // One deadline covers both loops. If something keeps a stream open until then, the second
        // loop is not entered and the status stays -1.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while ((!out_closed_ || !err_closed_) && std::chrono::steady_clock::now() < deadline) Collect(50);
        int wait_status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) {
                pid_ = -1;
                // An end by signal becomes 128 plus its number, as shells report it: SIGKILL, 9,
                // gives 137.
                result_.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
                return result_;
            }
            ::usleep(10000);
        }
        // pid_ is still set here, so the destructor kills and reaps the tool.
        return result_;
    }

private:
    std::size_t CountLines() const
    {
        std::size_t lines = 0;
        // Only line ends count, so a line still being written is not taken for a whole one.
        for (const char c : result_.out) lines += c == '\n' ? 1 : 0;
        return lines;
    }

    pid_t pid_ = -1;
    pid_t group_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    bool out_closed_ = false;
    bool err_closed_ = false;
    ToolResult result_;
};

inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {}, int timeout_ms = 20000)
{
    // Standard input is the test's own here. The result is copied out before process is destroyed,
    // which also ends a tool that ran past the limit.
    ToolProcess process(program, arguments, environment);
    return process.Finish(timeout_ms);
}

}  // namespace telk::testing
