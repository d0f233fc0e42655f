// Every program that holds a line, ended by SIGINT, SIGTERM and SIGHUP while
// it holds it: the exit status its manual gives, no lock file left naming it
// or its children, and no child process left; and a tool blocked writing to
// a reader that stopped reading still ends on the first signal; every writer
// into a FIFO that nobody reads or whose reader stopped, while the line is
// read on; and a program that cannot set up its signal pipe says so in one
// line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_format.h"
#include "pcapng_blocks.h"
#include "pseudo_terminal.h"

extern char** environ;

namespace {

using telk::testing::PseudoTerminal;
using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(15);

const std::string kLockFolder = "/run/lock";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose pids open the lock files of the lock folder.
std::set<pid_t> LockHolders()
{
    std::set<pid_t> holders;
    DIR* folder = ::opendir(kLockFolder.c_str());
    if (folder == nullptr) return holders;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::string(entry->d_name).rfind("LCK..", 0) != 0) continue;
        std::istringstream first(ReadText(kLockFolder + "/" + entry->d_name));
        long pid = 0;
        if (first >> pid) holders.insert(static_cast<pid_t>(pid));
    }
    ::closedir(folder);
    return holders;
}

std::set<pid_t> Children(pid_t pid)
{
    std::set<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return children;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::istringstream list(ReadText(tasks + "/" + entry->d_name + "/children"));
        for (long child = 0; list >> child;) children.insert(static_cast<pid_t>(child));
    }
    ::closedir(folder);
    return children;
}

void Discard(int descriptor)
{
    char buffer[4096];
    while (descriptor >= 0 && ::read(descriptor, buffer, sizeof buffer) > 0) {}
}

// A program in a process group of its own, its standard output a pipe the
// test reads only when it says so, its standard error a file.
class Program {
public:
    Program(const std::string& path, std::vector<std::string> arguments)
        : errors_path_(::testing::TempDir() + "/telk_ending_" + std::to_string(::getpid()) + "_" +
                       std::to_string(++count_) + ".err")
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        arguments.insert(arguments.begin(), path);
        std::vector<char*> argv;
        for (std::string& word : arguments) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = {"QT_QPA_PLATFORM=offscreen"};
        for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(output[1]);
        output_ = output[0];
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
        std::remove(errors_path_.c_str());
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    int Output() const { return output_; }
    std::string Errors() const { return ReadText(errors_path_); }
    void Signal(int signal) const { ::kill(pid_, signal); }

    // Reads the standard output that waits, for up to timeout.
    void Read(std::chrono::milliseconds timeout)
    {
        pollfd wait{output_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got > 0) output_text_.append(buffer, static_cast<std::size_t>(got));
    }
    bool PrintedALine() const { return output_text_.find('\n') != std::string::npos; }

    // The exit status once it has ended, nullopt when it did not end in time
    // or ended by a signal. Reads the standard output meanwhile only when asked.
    std::optional<int> WaitForExit(bool read_output)
    {
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (!WIFEXITED(status)) return std::nullopt;
                return WEXITSTATUS(status);
            }
            if (read_output) {
                Read(std::chrono::milliseconds(20));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return std::nullopt;
    }

private:
    static inline int count_ = 0;
    std::string errors_path_;
    pid_t pid_ = -1;
    int output_ = -1;
    std::string output_text_;
};

enum class Holding { kALockFile, kAPrintedLine };

struct ProgramCase {
    const char* name;
    std::string program;
    // "LINE" stands for the slave of a fresh pseudo-terminal, "LOG" for a
    // replay log whose second frame is a minute away, "FIFO" for a FIFO the
    // test reads.
    std::vector<std::string> arguments;
    // How the test knows that the program holds its line.
    Holding holding;
    int status;
};

void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.name; }

const char kWorkedExampleLog[] =
    "(+0.000000) frame 00020402010205050401018001010103B64500\n"
    "(+60.000000) frame 00020402010205050401018001010103B64500\n";

std::vector<ProgramCase> ProgramCases()
{
    std::vector<ProgramCase> rows = {
        {"ConsoleWithItsDemoNode", TELK_CONSOLE, {"--demo"}, Holding::kALockFile, 0},
        {"DumpWithItsDemoNode", TELK_DUMP, {"--demo"}, Holding::kALockFile, 0},
        // Its manual: ended by a signal before it was done.
        {"SendWaitingForAnAnswer", TELK_SEND, {"--device", "LINE", "--wait=60", "4", "1"}, Holding::kALockFile, 5},
        {"ReplayBetweenTwoFrames", TELK_REPLAY, {"--device", "LINE", "LOG"}, Holding::kALockFile, 0},
        {"StatWithItsDemoNode", TELK_STAT, {"--demo"}, Holding::kALockFile, 0},
        {"ExtcapCapturingTheDemo",
         TELK_EXTCAP,
         {"--extcap-interface", "telk-demo", "--capture", "--fifo", "FIFO"},
         Holding::kALockFile,
         0},
        {"Node", TELK_NODE, {}, Holding::kAPrintedLine, 0},
    };
#ifdef TELK_AVR
    rows.push_back({"AvrHarness", TELK_AVR, {}, Holding::kAPrintedLine, 0});
#endif
    return rows;
}

std::string SignalName(int signal) { return signal == SIGINT ? "Sigint" : signal == SIGTERM ? "Sigterm" : "Sighup"; }

class ProgramEndingTest : public ::testing::TestWithParam<std::tuple<ProgramCase, int>> {};

TEST_P(ProgramEndingTest, EndsWithItsStatusAndLeavesNoLockOrChild)
{
    const auto& [row, signal] = GetParam();
    PseudoTerminal line;
    const std::string scratch = ::testing::TempDir() + "/telk_ending_" + std::to_string(::getpid()) + "_" + row.name;
    std::vector<std::string> arguments = row.arguments;
    for (std::string& word : arguments) {
        if (word == "LINE") word = line.SlavePath();
        if (word == "LOG") {
            word = scratch + ".log";
            std::ofstream(word) << kWorkedExampleLog;
        }
        if (word == "FIFO") {
            word = scratch + ".fifo";
            ::mkfifo(word.c_str(), 0600);
        }
    }
    // Read only so far as a full FIFO would hold the writer up.
    const int fifo_reader = ::open((scratch + ".fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Program program(row.program, arguments);
    ASSERT_GT(program.Pid(), 0);
    const auto deadline = Clock::now() + kWait;
    for (;;) {
        ASSERT_LT(Clock::now(), deadline) << row.name << " never held its line\n" << program.Errors();
        if (row.holding == Holding::kALockFile && LockHolders().count(program.Pid()) != 0) break;
        program.Read(std::chrono::milliseconds(20));
        if (row.holding == Holding::kAPrintedLine && program.PrintedALine()) break;
        Discard(line.MasterFd());
        Discard(fifo_reader);
    }
    const std::set<pid_t> children = Children(program.Pid());

    program.Signal(signal);
    const pid_t pid = program.Pid();
    EXPECT_EQ(program.WaitForExit(true), row.status) << program.Errors();
    const std::set<pid_t> holders = LockHolders();
    EXPECT_EQ(holders.count(pid), 0U) << "a lock file names " << row.name;
    for (const pid_t child : children) {
        EXPECT_EQ(holders.count(child), 0U) << "a lock file names the child " << child;
        const auto gone_by = Clock::now() + kWait;
        while (::kill(child, 0) == 0 && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(::kill(child, 0), 0) << "the child " << child << " outlived " << row.name;
    }
    std::remove((scratch + ".log").c_str());
    if (fifo_reader >= 0) ::close(fifo_reader);
    std::remove((scratch + ".fifo").c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramEndingTest,
                         ::testing::Combine(::testing::ValuesIn(ProgramCases()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    SignalName(std::get<1>(info.param));
                         });

// A reader that stopped reading leaves the tool blocked in a write; the
// signal interrupts that write, and the tool ends without writing again.
TEST(EndingWhileWritingTest, DumpBlockedOnItsOutputEndsOnTheFirstSignal)
{
    const std::vector<std::uint8_t> worked_example = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                                                       0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};
    PseudoTerminal line;
    Program dump(TELK_DUMP, {"--device", line.SlavePath()});
    ASSERT_GT(dump.Pid(), 0);
    const auto deadline = Clock::now() + kWait;
    while (LockHolders().count(dump.Pid()) == 0) {
        ASSERT_LT(Clock::now(), deadline) << dump.Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Frames until the output pipe stays full for half a second.
    int waiting = -1;
    auto unchanged_since = Clock::now();
    while (Clock::now() - unchanged_since < std::chrono::milliseconds(500)) {
        ASSERT_LT(Clock::now(), deadline) << "the output never filled\n" << dump.Errors();
        // Not PseudoTerminal::Write, which would wait for the stuck dump.
        [[maybe_unused]] const ssize_t written = ::write(line.MasterFd(), worked_example.data(), worked_example.size());
        int now_waiting = 0;
        ::ioctl(dump.Output(), FIONREAD, &now_waiting);
        if (now_waiting != waiting) {
            waiting = now_waiting;
            unchanged_since = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(waiting, 0);

    const pid_t pid = dump.Pid();
    dump.Signal(SIGTERM);
    EXPECT_EQ(dump.WaitForExit(false), 0) << dump.Errors();
    EXPECT_EQ(LockHolders().count(pid), 0U);
}

// The writer under test gets a FIFO (or standard output) that nobody reads
// or whose reader took the first bytes and stopped; a regular file beside it
// shows that the line is read on meanwhile, and stays valid after the signal.
enum class Reader { kNone, kStops };
enum class Beside { kNothing, kMonitorLines, kPcapng, kCaptureLog };

struct WriterCase {
    const char* name;
    std::string program;
    // "LINE" for a pseudo-terminal the test sends frames on, "FIFO" for the
    // writer under test, "FILE" for the file beside it; no "FIFO" means
    // standard output is the writer under test.
    std::vector<std::string> arguments;
    Beside beside;
    Reader reader;
};

void PrintTo(const WriterCase& row, std::ostream* out) { *out << row.name; }

std::vector<WriterCase> WriterCases()
{
    std::vector<WriterCase> rows;
    for (const Reader reader : {Reader::kNone, Reader::kStops}) {
        const bool none = reader == Reader::kNone;
        rows.push_back({none ? "ConsoleCaptureUnread" : "ConsoleCaptureStopped",
                        TELK_CONSOLE,
                        {"--device", "LINE", "--capture", "FIFO", "--log", "FILE"},
                        Beside::kMonitorLines,
                        reader});
        rows.push_back({none ? "ConsoleLogUnread" : "ConsoleLogStopped",
                        TELK_CONSOLE,
                        {"--device", "LINE", "--log", "FIFO", "--capture", "FILE"},
                        Beside::kPcapng,
                        reader});
        rows.push_back({none ? "ExtcapFifoUnread" : "ExtcapFifoStopped",
                        TELK_EXTCAP,
                        {"--extcap-interface", "telk-demo", "--capture", "--fifo", "FIFO"},
                        Beside::kNothing,
                        reader});
    }
    rows.push_back({"DumpCaptureToStoppedOutput",
                    TELK_DUMP,
                    {"--device", "LINE", "-w", "-", "-l", "FILE"},
                    Beside::kCaptureLog,
                    Reader::kStops});
    return rows;
}

std::string BesideProblem(Beside beside, const std::string& text)
{
    switch (beside) {
    case Beside::kNothing:
        return {};
    case Beside::kMonitorLines: {
        // Whole lines, each stamped and ended as the monitor shows it.
        if (text.empty() || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return "a cut last line";
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find("\r\n", start);
            if (text.compare(start + 8, 3, " | ") != 0) return "a line not stamped: " + text.substr(start, end - start);
            start = end + 2;
        }
        return {};
    }
    case Beside::kPcapng: {
        const auto blocks = telk::testing::ReadPcapngBlocks(text);
        if (!blocks) return "no whole pcapng";
        return blocks->packets > 0 ? std::string() : "no packet in the capture";
    }
    case Beside::kCaptureLog: {
        const telk::capture::ParsedLog log = telk::capture::ParseLog(text);
        if (log.error) return "line " + std::to_string(log.error->line) + ": " + log.error->reason;
        return log.entries.empty() ? "an empty log" : std::string();
    }
    }
    return "?";
}

long FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

int Waiting(int descriptor)
{
    int waiting = 0;
    ::ioctl(descriptor, FIONREAD, &waiting);
    return waiting;
}

class WriterEndingTest : public ::testing::TestWithParam<std::tuple<WriterCase, int>> {};

TEST_P(WriterEndingTest, LineIsReadOnAndEachSignalEndsItCleanly)
{
    const auto& [row, signal] = GetParam();
    const std::vector<std::uint8_t> worked_example = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                                                       0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};
    PseudoTerminal line;
    const std::string scratch = ::testing::TempDir() + "/telk_writer_" + std::to_string(::getpid()) + "_" + row.name;
    const std::string fifo = scratch + ".fifo";
    const std::string beside = scratch + ".beside";
    std::remove(beside.c_str());
    std::vector<std::string> arguments = row.arguments;
    bool to_fifo = false;
    for (std::string& word : arguments) {
        if (word == "LINE") word = line.SlavePath();
        if (word == "FILE") word = beside;
        if (word == "FIFO") {
            word = fifo;
            to_fifo = true;
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
    }
    const int fifo_reader =
        to_fifo && row.reader == Reader::kStops ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    Program program(row.program, arguments);
    ASSERT_GT(program.Pid(), 0);
    const int reader = to_fifo ? fifo_reader : program.Output();
    // A small pipe fills after a few records.
    if (reader >= 0) ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const auto send = [&] {
        [[maybe_unused]] const ssize_t written = ::write(line.MasterFd(), worked_example.data(), worked_example.size());
        Discard(line.MasterFd());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto deadline = Clock::now() + kWait;
    while (LockHolders().count(program.Pid()) == 0) {
        ASSERT_LT(Clock::now(), deadline) << row.name << " never held its line\n" << program.Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reader >= 0) {
        // The reader takes the first bytes, then reads no more.
        for (char first = 0; ::read(reader, &first, 1) != 1;) {
            ASSERT_LT(Clock::now(), deadline) << "nothing came to the reader\n" << program.Errors();
            send();
        }
        int waiting = -1;
        for (auto unchanged_since = Clock::now(); Clock::now() - unchanged_since < std::chrono::milliseconds(500);) {
            ASSERT_LT(Clock::now(), deadline) << program.Errors();
            send();
            if (Waiting(reader) != waiting) {
                waiting = Waiting(reader);
                unchanged_since = Clock::now();
            }
        }
    }
    if (row.beside != Beside::kNothing) {
        const long before = FileSize(beside);
        while (FileSize(beside) <= before + 200) {
            ASSERT_LT(Clock::now(), deadline) << "the line was not read on\n" << program.Errors();
            send();
        }
    }

    const pid_t pid = program.Pid();
    program.Signal(signal);
    EXPECT_EQ(program.WaitForExit(false), 0) << program.Errors();
    EXPECT_EQ(LockHolders().count(pid), 0U) << "a lock file names " << row.name;
    EXPECT_EQ(BesideProblem(row.beside, ReadText(beside)), "");
    if (fifo_reader >= 0) ::close(fifo_reader);
    std::remove(fifo.c_str());
    std::remove(beside.c_str());
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterEndingTest,
                         ::testing::Combine(::testing::ValuesIn(WriterCases()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    SignalName(std::get<1>(info.param));
                         });

// Descriptor limits from tight to roomy: somewhere in between the signal
// pipe is the first thing the system refuses. Whatever fails, the program
// says so in one line and ends with a failure, never an abort.
TEST(SignalSetUpTest, ARefusedSignalPipeIsOneLineAndAFailure)
{
#ifdef TELK_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime fails on its own without descriptors";
#endif
    const std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
        {TELK_CONSOLE, {"--device", "/dev/null"}},
        {TELK_DUMP, {"--device", "/dev/null"}},
        {TELK_SEND, {"--device", "/dev/null", "4", "1"}},
    };
    for (const auto& [path, arguments] : programs) {
        const std::string name = path.substr(path.rfind('/') + 1);
        bool pipe_refused = false;
        for (int limit = 4; limit <= 16 && !pipe_refused; ++limit) {
            std::vector<std::string> words = {"--nofile=" + std::to_string(limit), path};
            words.insert(words.end(), arguments.begin(), arguments.end());
            Program program("/usr/bin/prlimit", words);
            ASSERT_GT(program.Pid(), 0);
            const std::optional<int> status = program.WaitForExit(false);
            const std::string errors = program.Errors();
            if (errors.find("cannot make the signal pipe") == std::string::npos) continue;
            pipe_refused = true;
            EXPECT_EQ(status, std::optional<int>(1)) << name << " at " << limit << " descriptors:\n" << errors;
            EXPECT_NE(errors.find(name + ": cannot make the signal pipe: Too many open files\n"), std::string::npos)
                << errors;
            EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
        }
        EXPECT_TRUE(pipe_refused) << name << " never reached its signal pipe";
    }
}

}  // namespace
