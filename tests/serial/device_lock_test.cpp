// One device, one program, whatever names it is opened by: the console's
// port, telk-node --device and pyserial's exclusive mode against each other
// through a pseudo-terminal and links to it (a link stands for a
// /dev/serial/by-id/ name), and the bytes a line held before it was opened.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "console_port.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "line_texts.h"
#include "serial_control.h"
#include "telk_errors.h"

namespace telk {
namespace {

using testing::EnsureApplication;
using testing::PseudoTerminal;
using testing::PumpEventsUntil;
using testing::SetUpConsolePort;

// Bounds one single wait on a child process, in milliseconds. A method that waits several times,
// such as a destructor that waits before it kills, can take longer than this in total.
constexpr int kProcessWaitMs = 10000;

// Written out here: "/dev/pts/7" locks as LCK..pts_7.
std::string LockFileName(const std::string& device)
{
    // The path must start with "/dev/", because five characters are cut off unchecked. For
    // "/dev/pts/7" that leaves "pts/7", and the loop turns it into "pts_7".
    std::string name = device.substr(std::string("/dev/").size());
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

// Lock files left in the folders a lock can be in, for any of the names.
std::vector<std::string> LeftLockFiles(const std::vector<std::string>& lock_names)
{
    // F_OK asks for existence alone, so a lock file that this user may not read is still reported
    // as left behind.
    std::vector<std::string> left;
    for (const QString& folder : {QStringLiteral("/var/lock"), QDir::tempPath()}) {
        for (const std::string& name : lock_names) {
            const std::string path = folder.toStdString() + "/" + name;
            if (::access(path.c_str(), F_OK) == 0) left.push_back(path);
        }
    }
    return left;
}

// The link names the running test binary, so telk-node is looked for beside it whatever the
// working directory is.
std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// The refusal a port meets, or nothing when it opened.
std::optional<std::string> OpenRefusal(SerialControl& port, const std::string& path)
{
    // The port is set up afresh on each call, so one SerialControl can be tried again after a
    // refusal. It also resets properties such as the input length, so a test that wants another
    // value sets it after this call.
    SetUpConsolePort(port, QString::fromStdString(path));
    try {
        port.setPortOpen(true);
    } catch (const NumberedError& error) {
        // A wrong number is recorded as a failure without leaving the function, so the caller
        // still gets the text. An exception of another type is not caught here and ends the test.
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
        // In the words every program shows.
        return LineRefusalText(port.LastOpenRefusal());
    }
    return std::nullopt;
}

// A pseudo-terminal and two links to it, none of whose names is the other's.
class DeviceNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(pty.Valid());
        ASSERT_TRUE(folder.isValid());
        // Both links point straight at the terminal's own path, not at one another, so two
        // programs using different links meet only at the device.
        for (const std::string* link : {&link_path, &other_link_path}) {
            ASSERT_EQ(::symlink(pty.SlavePath().c_str(), link->c_str()), 0) << *link;
        }
    }
    void TearDown() override
    {
        // The ports and processes of a test are locals of its body and are gone by now, so a lock
        // file still found was left after its holder ended. All three names are looked up, since a
        // lock could have been made under the name given as well as under the device's own.
        const std::vector<std::string> left =
            LeftLockFiles({LockFileName(pty.SlavePath()), "LCK.." + LinkLockName(link_path),
                           "LCK.." + LinkLockName(other_link_path)});
        // The message is built only when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(left.empty()) << left.front();
    }

    // A name outside /dev locks under its whole path, slashes made underscores.
    static std::string LinkLockName(std::string path)
    {
        // The leading slash is replaced too: "/tmp/x/second-name" becomes "_tmp_x_second-name".
        for (char& c : path) {
            if (c == '/') c = '_';
        }
        return path;
    }

    std::string Name(char which) const
    {
        // Any letter other than 'd' and 'l' selects the second link; the table uses 'o' for it.
        return which == 'd' ? pty.SlavePath() : which == 'l' ? link_path : other_link_path;
    }

    PseudoTerminal pty;
    // Must stay declared before the two link paths, whose initialisers call folder.path().
    QTemporaryDir folder;
    std::string link_path = QDir(folder.path()).filePath("usb-Board_1234-if00-port0").toStdString();
    std::string other_link_path = QDir(folder.path()).filePath("second-name").toStdString();
};

// A pyserial port opened with exclusive=True in a process of its own.
class PyserialHolder {
public:
    // Returns once the script has printed its one line or a wait has failed, so Holding() can be
    // asked at once. The script either prints "holding" and then blocks on its standard input with
    // the port open, or prints the refusal and exits with 3.
    explicit PyserialHolder(const std::string& path)
    {
        // -I: the source tree's serial/ folder is not pyserial.
        process_.start(QStringLiteral(TELK_TEST_PYTHON),
                       {QStringLiteral("-I"), QStringLiteral("-c"),
                        QStringLiteral("import sys, serial\n"
                                       "try:\n"
                                       "    port = serial.Serial(sys.argv[1], exclusive=True)\n"
                                       "except serial.SerialException as error:\n"
                                       "    print('refused:', error, flush=True)\n"
                                       "    sys.exit(3)\n"
                                       "print('holding', flush=True)\n"
                                       "sys.stdin.read()\n"),
                        QString::fromStdString(path)});
        if (process_.waitForStarted(kProcessWaitMs)) {
            // Output may arrive in pieces, so the wait repeats until a whole line is there. It
            // also ends when the process exits or stays silent for the full wait, and the answer
            // is then whatever could be read, possibly nothing.
            while (!process_.canReadLine() && process_.waitForReadyRead(kProcessWaitMs)) {}
        }
        answer_ = QString::fromUtf8(process_.readLine()).trimmed().toStdString();
    }
    ~PyserialHolder()
    {
        // End of input lets the script's read() return, so it ends by itself and its port goes
        // with it. Killing is left for a script that does not react.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kProcessWaitMs)) process_.kill();
        process_.waitForFinished();
    }
    PyserialHolder(const PyserialHolder&) = delete;
    PyserialHolder& operator=(const PyserialHolder&) = delete;

    bool Holding() const { return answer_ == "holding"; }
    const std::string& Answer() const { return answer_; }
    long Pid() const { return static_cast<long>(process_.processId()); }
    int ExitCode()
    {
        // The result is ignored because waitForFinished also returns false for a process that has
        // already ended. Meant for a refused holder: one that holds the port is waiting for input
        // and would use up the whole wait.
        process_.waitForFinished(kProcessWaitMs);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    std::string answer_;
};

// telk-node on a device, as a process of its own.
class NodeOnDevice {
public:
    explicit NodeOnDevice(const std::string& device)
    {
        process_.start(QString::fromStdString(ProgramFolder() + "/telk-node"),
                       {QStringLiteral("--no-pacing"), QStringLiteral("--device"), QString::fromStdString(device)});
        // Waits for the process to start, not for the device to be opened. A test that needs the
        // device held must ask Running() first.
        process_.waitForStarted(kProcessWaitMs);
    }
    ~NodeOnDevice()
    {
        process_.terminate();
        if (!process_.waitForFinished(kProcessWaitMs)) process_.kill();
        process_.waitForFinished();
    }
    NodeOnDevice(const NodeOnDevice&) = delete;
    NodeOnDevice& operator=(const NodeOnDevice&) = delete;

    // True once the node has opened its device and named it.
    bool Running()
    {
        while (!process_.canReadLine() && process_.state() == QProcess::Running) {
            if (!process_.waitForReadyRead(kProcessWaitMs)) break;
        }
        // A line alone is not enough, since a node could print and then exit. The line is left
        // unread, so asking again gives the same answer.
        return process_.canReadLine() && process_.state() == QProcess::Running;
    }
    std::optional<int> ExitCode()
    {
        // Empty after a timeout and after a crash, so a comparison with an expected code fails in
        // both cases.
        if (!process_.waitForFinished(kProcessWaitMs)) return std::nullopt;
        return process_.exitStatus() == QProcess::NormalExit ? std::optional(process_.exitCode()) : std::nullopt;
    }
    std::optional<int> Terminate()
    {
        // A node killed by the signal would count as crashed and give no code; a 0 therefore shows
        // that it handled the request and left by itself.
        process_.terminate();
        return ExitCode();
    }
    // Takes the text out of the process, so a second call returns just what came since. The tests
    // keep the result in a variable.
    std::string Errors() { return process_.readAllStandardError().toStdString(); }
    long Pid() const { return static_cast<long>(process_.processId()); }

private:
    QProcess process_;
};

struct NamePair {
    const char* name;
    char first;   // 'd': the device, 'l': a link to it, 'o': another link
    char second;
};

// GoogleTest finds this by the argument's type and prints the row's name in its messages instead
// of the raw bytes.
void PrintTo(const NamePair& row, std::ostream* out) { *out << row.name; }

class TwoNames : public DeviceNames, public ::testing::WithParamInterface<NamePair> {};

TEST_P(TwoNames, SecondConsolePortIsRefusedNamingTheHolder)
{
    SerialControl first;
    SerialControl second;
    ASSERT_EQ(OpenRefusal(first, Name(GetParam().first)), std::nullopt);
    const auto refusal = OpenRefusal(second, Name(GetParam().second));
    ASSERT_TRUE(refusal) << "opened " << Name(GetParam().second) << " beside " << Name(GetParam().first);
    // Both ports live in this process, so the holder named is the test itself.
    EXPECT_NE(refusal->find("in use by process " + std::to_string(::getpid())), std::string::npos) << *refusal;
    // The lock is expected under the terminal's own name even when both ports were opened through
    // links.
    EXPECT_NE(refusal->find(LockFileName(pty.SlavePath())), std::string::npos) << *refusal;
    first.setPortOpen(false);
    // The same port now opens under the same name, which shows that closing released the device
    // and that the refused attempt left nothing in the way.
    EXPECT_EQ(OpenRefusal(second, Name(GetParam().second)), std::nullopt);
    second.setPortOpen(false);
}

TEST_P(TwoNames, PyserialHolderRefusesTheConsoleAndTheNode)
{
    PyserialHolder holder(Name(GetParam().first));
    ASSERT_TRUE(holder.Holding()) << holder.Answer();
    const std::string holder_text = "in use by process " + std::to_string(holder.Pid()) + " (python3)";
    SerialControl port;
    const auto refusal = OpenRefusal(port, Name(GetParam().second));
    ASSERT_TRUE(refusal) << "opened beside pyserial";
    EXPECT_NE(refusal->find(holder_text), std::string::npos) << *refusal;

    NodeOnDevice node(Name(GetParam().second));
    // Waiting for the exit first also means that the node's error output is complete when it is
    // read below.
    EXPECT_EQ(node.ExitCode(), 1);
    const std::string errors = node.Errors();
    EXPECT_NE(errors.find(holder_text), std::string::npos) << errors;
}

TEST_P(TwoNames, ConsoleHolderRefusesPyserialAndTheNode)
{
    SerialControl port;
    ASSERT_EQ(OpenRefusal(port, Name(GetParam().first)), std::nullopt);
    PyserialHolder pyserial(Name(GetParam().second));
    EXPECT_FALSE(pyserial.Holding());
    EXPECT_EQ(pyserial.ExitCode(), 3) << pyserial.Answer();

    NodeOnDevice node(Name(GetParam().second));
    EXPECT_EQ(node.ExitCode(), 1);
    const std::string errors = node.Errors();
    EXPECT_NE(errors.find("in use by process " + std::to_string(::getpid())), std::string::npos) << errors;
    EXPECT_NE(errors.find(LockFileName(pty.SlavePath())), std::string::npos) << errors;
    port.setPortOpen(false);
}

TEST_P(TwoNames, NodeHolderRefusesTheConsoleAndPyserialAndLeavesNoLock)
{
    NodeOnDevice node(Name(GetParam().first));
    // Without this wait the port below could open the device before the node does, and the roles
    // would be swapped.
    ASSERT_TRUE(node.Running()) << node.Errors();
    SerialControl port;
    const auto refusal = OpenRefusal(port, Name(GetParam().second));
    ASSERT_TRUE(refusal) << "opened beside telk-node";
    EXPECT_NE(refusal->find("in use by process " + std::to_string(node.Pid()) + " (telk-node)"), std::string::npos)
        << *refusal;
    PyserialHolder pyserial(Name(GetParam().second));
    EXPECT_EQ(pyserial.ExitCode(), 3) << pyserial.Answer();
    // The node must end on request with 0; TearDown then checks that its lock file went with it.
    EXPECT_EQ(node.Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TwoNames,
                         ::testing::Values(NamePair{"LinkThenDevice", 'l', 'd'}, NamePair{"DeviceThenLink", 'd', 'l'},
                                           NamePair{"LinkThenOtherLink", 'l', 'o'}),
                         [](const auto& info) { return std::string(info.param.name); });

// Answers the node sent to a program that had gone are not the next one's.
TEST_F(DeviceNames, BytesWaitingBeforeTheOpenAreDiscarded)
{
    pty.Write(QByteArray("left for the last program"));
    SerialControl port;
    ASSERT_EQ(OpenRefusal(port, link_path), std::nullopt);
    // Has to follow OpenRefusal, whose set-up puts the length at 1.
    port.setInputLen(0);
    pty.Write(QByteArray("fresh"));
    QByteArray received;
    ASSERT_TRUE(PumpEventsUntil([&] {
        received += port.Input();
        return received.size() >= 5;
    }));
    // The condition is never met, so this runs out its time and lets late bytes arrive. Anything
    // beyond the five letters is then picked up by the next read and spoils the comparison.
    PumpEventsUntil([] { return false; }, 5);
    received += port.Input();
    EXPECT_EQ(received, "fresh");
    port.setPortOpen(false);
}

}  // namespace
}  // namespace telk
