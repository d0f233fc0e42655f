// The console program ended by a signal, as a shell or a session manager
// ends it: it leaves as closing the window does, with the port's lock file
// released and the demo's node stopped; and a --log FIFO that nobody reads
// does not hold up the window.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <string>

#include "telk_binding.h"

namespace telk {
namespace {

constexpr int kWaitMs = 15000;

bool WaitFor(const std::function<bool()>& done, int timeout_ms = kWaitMs)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

// The lock file QSerialPort keeps for a /dev/pts/N device, written out by hand.
std::string LockFileFor(const std::string& device)
{
    std::string name = device.substr(std::string("/dev/").size());
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "/var/lock/LCK.." + name;
}

// The first line of the lock file: the process that holds the device.
std::string LockHolder(const std::string& lock)
{
    std::ifstream file(lock);
    std::string pid;
    std::getline(file, pid);
    return pid;
}

class Master {
public:
    Master() : descriptor_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (descriptor_ >= 0 && ::grantpt(descriptor_) == 0 && ::unlockpt(descriptor_) == 0) {
            termios raw{};
            ::tcgetattr(descriptor_, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(descriptor_, TCSANOW, &raw);
            path_ = ::ptsname(descriptor_);
        }
    }
    ~Master() { ::close(descriptor_); }
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;
    const std::string& Path() const { return path_; }
    // The line protocol's worked example, a frame the monitor shows as a line.
    void WriteFrame() const
    {
        const unsigned char frame[] = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                                       0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};
        [[maybe_unused]] const ssize_t written = ::write(descriptor_, frame, sizeof frame);
    }

private:
    int descriptor_;
    std::string path_;
};

class Console {
public:
    explicit Console(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        // Nothing runs an event loop here; one channel is read by waiting on it.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString(ExecutableDirectory() + "/telk-console"), arguments);
        process.waitForStarted(kWaitMs);
    }
    ~Console()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::string Pid() const { return std::to_string(process.processId()); }
    bool Runs() const { return process.state() == QProcess::Running; }
    // What the console printed so far; it prints only to standard error.
    std::string Errors()
    {
        if (process.state() == QProcess::Running) process.waitForReadyRead(10);
        errors += process.readAll().toStdString();
        return errors;
    }

    QProcess process;
    std::string errors;
};

class SignalTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalTest, EndsTheConsoleAsClosingItDoesAndReleasesThePort)
{
    Master line;
    ASSERT_FALSE(line.Path().empty());
    const std::string lock = LockFileFor(line.Path());
    Console console({"--device", QString::fromStdString(line.Path())});
    ASSERT_TRUE(WaitFor([&] { return LockHolder(lock) == console.Pid(); })) << console.Errors();

    ::kill(static_cast<pid_t>(console.process.processId()), GetParam());
    ASSERT_TRUE(console.process.waitForFinished(kWaitMs)) << console.Errors();
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit) << console.Errors();
    EXPECT_EQ(console.process.exitCode(), 0) << console.Errors();
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << lock << " left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGINT ? "Interrupt" : info.param == SIGTERM ? "Terminate" : "HangUp");
});

// The node is the console's child: gone with the console, not orphaned.
TEST(DemoEndingTest, SignalStopsTheDemoNode)
{
    Console console({"--demo"});
    std::string node;
    const std::string children = "/proc/" + console.Pid() + "/task/" + console.Pid() + "/children";
    ASSERT_TRUE(WaitFor([&] {
        std::ifstream(children) >> node;
        return !node.empty();
    })) << console.Errors();
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    ASSERT_TRUE(console.process.waitForFinished(kWaitMs)) << console.Errors();
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit) << console.Errors();
    EXPECT_EQ(console.process.exitCode(), 0) << console.Errors();
    EXPECT_TRUE(WaitFor([&] { return ::kill(std::stoi(node), 0) != 0; }))
        << "telk-node " << node << " outlived the console";
}

// The port is opened after the log: a FIFO whose open waited for a reader
// would never let the lock file appear. A reader that comes and goes later
// costs lines, not the console.
TEST(LogTargetTest, FifoWithoutAReaderHoldsNothingUpAndItsReaderMayGo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string fifo = folder.filePath("bus.fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Master line;
    const std::string lock = LockFileFor(line.Path());
    Console console({"--device", QString::fromStdString(line.Path()), "--log", QString::fromStdString(fifo)});
    ASSERT_TRUE(WaitFor([&] { return LockHolder(lock) == console.Pid(); })) << console.Errors();

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string read_text;
    ASSERT_TRUE(WaitFor([&] {
        line.WriteFrame();
        char buffer[4096];
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got > 0) read_text.append(buffer, static_cast<std::size_t>(got));
        return !read_text.empty();
    })) << console.Errors();
    ::close(reader);
    for (int i = 0; i < 20; ++i) {
        line.WriteFrame();
        QThread::msleep(20);
    }
    EXPECT_TRUE(console.Runs()) << console.Errors();
    EXPECT_TRUE(WaitFor([&] { return console.Errors().find("reader has gone") != std::string::npos; }))
        << console.Errors();
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    ASSERT_TRUE(console.process.waitForFinished(kWaitMs));
    EXPECT_EQ(console.process.exitCode(), 0) << console.Errors();
}

}  // namespace
}  // namespace telk
