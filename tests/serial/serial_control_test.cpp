// The serial-port control on a real pseudo-terminal: settings, opening and
// its failures, bytes both ways, receive notifications and a vanished port.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "console_line_check.h"
#include "line_texts.h"
#include "console_port.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "serial_control.h"
#include "telk_errors.h"

namespace telk {
namespace {

using testing::EnsureApplication;
using testing::PseudoTerminal;
using testing::PumpEvents;
using testing::PumpEventsUntil;
using testing::SetUpConsolePort;

class SerialControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(pty.Valid());
        SetUpConsolePort(port, QString::fromStdString(pty.SlavePath()));
        QObject::connect(&port, &SerialControl::OnComm, [this] { events.push_back(port.CommEvent()); });
    }

    termios LineTermios() const
    {
        termios line{};
        // Termios requests on the master act on the slave's settings.
        ::tcgetattr(pty.MasterFd(), &line);
        return line;
    }

    PseudoTerminal pty;
    SerialControl port;
    std::vector<std::int16_t> events;
};

TEST(SerialControlDevice, PortNumberMapsToTtySUnlessOverridden)
{
    EnsureApplication();
    SerialControl port;
    port.setCommPort(2);
    EXPECT_EQ(port.DevicePath(), "/dev/ttyS1");
    port.setCommPort(1);
    EXPECT_EQ(port.DevicePath(), "/dev/ttyS0");
    port.SetDeviceOverride("/dev/ttyUSB0");
    EXPECT_EQ(port.DevicePath(), "/dev/ttyUSB0");
    EXPECT_EQ(port.CommPort(), 1);
}

struct SettingsRow {
    const char* text;
    bool valid;
};

void PrintTo(const SettingsRow& row, std::ostream* out)
{
    *out << '"' << row.text << (row.valid ? "\" valid" : "\" malformed");
}

// The settings text itself, readable in a test name: commas become '_' and
// the other marks are spelt out, so that "9600,N,8,1" and "9600, N, 8, 1"
// stay apart.
std::string SettingsCaseName(const ::testing::TestParamInfo<SettingsRow>& info)
{
    std::string name;
    for (const char c : std::string_view(info.param.text)) {
        switch (c) {
        case ',':
            name += '_';
            break;
        case ' ':
            name += "blank";
            break;
        case '.':
            name += "point";
            break;
        case '-':
            name += "minus";
            break;
        case ';':
            name += "semicolon";
            break;
        default:
            name += c;
        }
    }
    return name.empty() ? "empty" : name;
}

class SettingsText : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(SettingsText, IsTakenOrRefusedKeepingTheOldSettings)
{
    EnsureApplication();
    SerialControl port;
    port.setSettings("4800,E,7,2");
    const SettingsRow row = GetParam();
    if (row.valid) {
        EXPECT_NO_THROW(port.setSettings(row.text));
        EXPECT_EQ(port.Settings(), row.text);
        return;
    }
    try {
        port.setSettings(row.text);
        FAIL() << "accepted " << row.text;
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorInvalidSetting);
        EXPECT_NE(std::string(error.what()).find(std::string("\"") + row.text + "\""), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(port.Settings(), "4800,E,7,2");
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsText,
                         ::testing::Values(SettingsRow{"9600,N,8,1", true}, SettingsRow{"19200,e,7,2", true},
                                           SettingsRow{"300,O,5,1.5", true}, SettingsRow{"115200,m,6,1", true},
                                           SettingsRow{"1200,S,8,2", true}, SettingsRow{"9600, N, 8, 1", true},
                                           SettingsRow{"", false}, SettingsRow{"9600", false},
                                           SettingsRow{"9600,N,8", false}, SettingsRow{"9600,N,8,1,1", false},
                                           SettingsRow{"abc,N,8,1", false}, SettingsRow{"0,N,8,1", false},
                                           SettingsRow{"-9600,N,8,1", false}, SettingsRow{"99999999999,N,8,1", false},
                                           SettingsRow{"9600,X,8,1", false}, SettingsRow{"9600,NN,8,1", false},
                                           SettingsRow{"9600,,8,1", false}, SettingsRow{"9600,N,9,1", false},
                                           SettingsRow{"9600,N,4,1", false}, SettingsRow{"9600,N,8,3", false},
                                           SettingsRow{"9600,N,8,1.2", false}, SettingsRow{"9600;N;8;1", false}),
                         SettingsCaseName);

// A pseudo-terminal keeps 8 data bits without parity whatever it is told,
// so speed and stop bits are what can be seen on it.
TEST_F(SerialControlTest, SettingsReachTheDeviceOnOpenAndWhileOpen)
{
    port.setSettings("19200,N,8,2");
    port.setPortOpen(true);
    termios line = LineTermios();
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B19200));
    EXPECT_TRUE(line.c_cflag & CSTOPB);

    port.setSettings("9600,N,8,1");
    line = LineTermios();
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_FALSE(line.c_cflag & CSTOPB);
}

TEST_F(SerialControlTest, SettingsTheDeviceRefusesLeaveTheOldOnes)
{
    port.setSettings("19200,N,8,2");
    port.setPortOpen(true);
    try {
        port.setSettings("4800,E,7,1");
        FAIL() << "a pseudo-terminal took parity";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorInvalidSetting);
        EXPECT_NE(std::string(error.what()).find("4800,E,7,1"), std::string::npos) << error.what();
    }
    EXPECT_EQ(port.Settings(), "19200,N,8,2");
    const termios line = LineTermios();
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B19200));
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    EXPECT_TRUE(port.PortOpen());
}

// The line as the system holds it, read from the master, not through the
// control; and the DTR and RTS requests, which a pseudo-terminal cannot show.
TEST_F(SerialControlTest, OpensAPseudoTerminalWithTheModemLinesOff)
{
    // Settings left by an earlier program must not survive the open.
    termios cooked = LineTermios();
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag |= CRTSCTS | CSTOPB;
    ::cfsetspeed(&cooked, B115200);
    ASSERT_EQ(::tcsetattr(pty.MasterFd(), TCSANOW, &cooked), 0);

    port.setPortOpen(true);
    ASSERT_TRUE(port.PortOpen());
    EXPECT_TRUE(port.LastOpenFailure().isEmpty());
    testing::ExpectConsoleLineSettings(LineTermios());
    testing::ExpectModemLinesOff(port);
    const std::optional<termios> read_back = port.DeviceSettings();
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->c_cflag, LineTermios().c_cflag);
}

TEST_F(SerialControlTest, ModemLineRequestsFollowTheSettingsAndHandshaking)
{
    port.setDTREnable(true);
    port.setPortOpen(true);
    EXPECT_EQ(port.ModemLinesRequested().dtr, true);
    EXPECT_EQ(port.ModemLinesRequested().rts, false);
    // Under RTS/CTS handshaking the driver drives RTS; nothing is asked of it.
    port.setPortOpen(false);
    port.setHandshaking(2);
    port.setDTREnable(false);
    port.setPortOpen(true);
    EXPECT_NE(LineTermios().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(port.ModemLinesRequested().dtr, false);
    EXPECT_FALSE(port.ModemLinesRequested().rts.has_value());
}

TEST_F(SerialControlTest, OpeningAgainAndClosingTwiceChangeNothing)
{
    port.setPortOpen(true);
    EXPECT_TRUE(port.PortOpen());
    port.setPortOpen(true);
    EXPECT_TRUE(port.PortOpen());
    port.setPortOpen(false);
    port.setPortOpen(false);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(port.Output("x"));
}

TEST_F(SerialControlTest, ChoosingAnotherPortWhileOpenIsRefused)
{
    port.setPortOpen(true);
    try {
        port.setCommPort(3);
        FAIL();
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorInvalidSetting);
    }
    EXPECT_EQ(port.CommPort(), 2);
}

TEST(SerialControlOpen, MissingDeviceIsUnavailableAndNamesThePath)
{
    EnsureApplication();
    SerialControl port;
    port.setCommPort(2);
    port.SetDeviceOverride("/dev/telk-no-such-device");
    try {
        port.setPortOpen(true);
        FAIL();
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
        EXPECT_NE(std::string(error.what()).find("/dev/telk-no-such-device"), std::string::npos) << error.what();
        EXPECT_EQ(port.LastOpenFailure().toStdString(), error.what());
    }
    EXPECT_FALSE(port.PortOpen());
}

struct OpenFailure {
    int number = 0;  // 0 when the open succeeded
    std::string text;
    LineRefusal refusal;
};

// Opens path as a user without privileges would: root may open any device,
// so under root the open runs in a child that gives up root first.
OpenFailure OpenAsUnprivilegedUser(const QString& path)
{
    int ends[2];
    if (::pipe(ends) != 0) return {-1, "no pipe", {}};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string report;
        const passwd* nobody = ::getpwnam("nobody");
        const uid_t user = nobody != nullptr ? nobody->pw_uid : 65534;
        const gid_t group = nobody != nullptr ? nobody->pw_gid : 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)) {
            report = "-1\ncould not give up root";
        } else {
            SerialControl port;
            try {
                port.SetDeviceOverride(path);
                port.setPortOpen(true);
                report = "0\nopened";
            } catch (const NumberedError& error) {
                const LineRefusal& refusal = port.LastOpenRefusal();
                report = std::to_string(error.number()) + "\n" + std::to_string(static_cast<int>(refusal.kind)) +
                         "\n" + refusal.lock.lock_file + "\n" + std::to_string(refusal.lock.pid) + "\n" +
                         refusal.lock.user + "\n" + error.what();
            }
        }
        const bool written = ::write(ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = report.find('\n', start);
        fields.push_back(report.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (child < 0 || fields.size() < 2) return {-1, "no report from the child: " + report, {}};
    OpenFailure failure{std::stoi(fields[0]), fields.back(), {}};
    if (fields.size() == 6) {
        failure.refusal.kind = static_cast<LineRefusal::Kind>(std::stoi(fields[1]));
        failure.refusal.lock.lock_file = fields[2];
        failure.refusal.lock.pid = std::stol(fields[3]);
        failure.refusal.lock.user = fields[4];
    }
    return failure;
}

struct RefusedRow {
    const char* name;
    QString path;  // empty: a plain file made for the test
    const char* reason;
};

void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

class RefusedDevice : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedDevice, IsUnavailableWithTheReason)
{
    EnsureApplication();
    const RefusedRow& row = GetParam();
    QTemporaryDir folder;
    QString path = row.path;
    // Another user must reach the file through the folder, as through /dev.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner | QFileDevice::ExeOther));
    if (path.isEmpty()) {
        path = folder.filePath("not-a-port");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SerialControl port;
    testing::SetUpConsolePort(port, path);
    try {
        port.setPortOpen(true);
        FAIL() << "opened " << path.toStdString();
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
        const std::string text = error.what();
        EXPECT_NE(text.find(path.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    }
    EXPECT_FALSE(port.PortOpen());
    // Whoever asks: a user who may not write the device hears the same.
    const OpenFailure failure = OpenAsUnprivilegedUser(path);
    EXPECT_EQ(failure.number, kErrorDeviceUnavailable) << failure.text;
    EXPECT_NE(failure.text.find(row.reason), std::string::npos) << failure.text;
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedDevice,
                         ::testing::Values(RefusedRow{"Multiplexer", "/dev/ptmx", "multiplexer"},
                                           RefusedRow{"NullDevice", "/dev/null", "not a serial device"},
                                           RefusedRow{"PlainFile", "", "not a serial device"},
                                           RefusedRow{"Directory", "/dev", "not a serial device"},
                                           // Longer than any file name may be: the lock file
                                           // named after it fails as well, but is not the reason.
                                           RefusedRow{"NameTooLong", "/tmp/" + QString(5000, QLatin1Char('n')),
                                                      "File name too long"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialControlOpen, DeviceHeldByAnotherOpenerIsUnavailable)
{
    EnsureApplication();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Valid());
    SerialControl first;
    SerialControl second;
    first.SetDeviceOverride(QString::fromStdString(pty.SlavePath()));
    second.SetDeviceOverride(QString::fromStdString(pty.SlavePath()));
    first.setPortOpen(true);
    try {
        second.setPortOpen(true);
        FAIL();
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
        EXPECT_NE(std::string(error.what()).find(pty.SlavePath()), std::string::npos);
    }
    EXPECT_TRUE(first.PortOpen());
    EXPECT_FALSE(second.PortOpen());
}

// A process id that no process has: a child that has ended and been reaped.
long EndedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The lock file QSerialPort takes for a device, written by hand as a
// program that ended without releasing it would have left it.
class LeftLockFile {
public:
    // Without a process id, only names the file a port has taken.
    explicit LeftLockFile(const std::string& device, std::optional<long> pid = std::nullopt)
        : path_(LockFilePath(device))
    {
        if (!pid) return;
        QFile file(QString::fromStdString(path_));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(static_cast<qlonglong>(*pid)) + "\ntelk-console\nelsewhere\n");
    }
    ~LeftLockFile() { ::unlink(path_.c_str()); }
    LeftLockFile(const LeftLockFile&) = delete;
    LeftLockFile& operator=(const LeftLockFile&) = delete;
    const std::string& Path() const { return path_; }
    std::string Content() const
    {
        QFile file(QString::fromStdString(path_));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    bool Exists() const { return ::access(path_.c_str(), F_OK) == 0; }

private:
    // Written out here, not asked of the control: /var/lock, where Debian
    // keeps it, and "pts/N" as "pts_N".
    static std::string LockFilePath(const std::string& device)
    {
        std::string name = device.substr(std::string("/dev/").size());
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        return "/var/lock/LCK.." + name;
    }

    std::string path_;
};

TEST(SerialControlLock, OwnLockLeftByAnEndedProcessIsTakenOver)
{
    EnsureApplication();
    PseudoTerminal pty;
    const long ended = EndedProcessId();
    LeftLockFile lock(pty.SlavePath(), ended);
    ASSERT_TRUE(lock.Exists()) << lock.Path();
    SerialControl port;
    SetUpConsolePort(port, QString::fromStdString(pty.SlavePath()));
    ASSERT_NO_THROW(port.setPortOpen(true));
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(lock.Content().substr(0, lock.Content().find('\n')), std::to_string(::getpid()));
    port.setPortOpen(false);
    EXPECT_FALSE(lock.Exists());
}

TEST(SerialControlLock, HeldLockNamesTheProcessAndItsLockFile)
{
    EnsureApplication();
    PseudoTerminal pty;
    SerialControl first;
    SerialControl second;
    SetUpConsolePort(first, QString::fromStdString(pty.SlavePath()));
    SetUpConsolePort(second, QString::fromStdString(pty.SlavePath()));
    first.setPortOpen(true);
    const LeftLockFile lock(pty.SlavePath());
    try {
        second.setPortOpen(true);
        FAIL();
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
        const LineRefusal& refusal = second.LastOpenRefusal();
        EXPECT_EQ(refusal.kind, LineRefusal::Kind::kLockHeld) << error.what();
        EXPECT_EQ(refusal.path, pty.SlavePath());
        EXPECT_EQ(refusal.lock.pid, ::getpid());
        EXPECT_EQ(refusal.lock.lock_file, lock.Path());
        EXPECT_FALSE(refusal.lock.program.empty());
    }
}

// Another user's lock cannot be removed by this user, so the refusal says
// whose it is. Needs root to give the file away.
TEST(SerialControlLock, AnotherUsersLeftLockIsRefusedWithItsOwner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a lock file that belongs to someone else";
    EnsureApplication();
    PseudoTerminal pty;
    // The unprivileged user may open the terminal itself; only the lock is in the way.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    const long ended = EndedProcessId();
    LeftLockFile lock(pty.SlavePath(), ended);
    ASSERT_TRUE(lock.Exists());

    const OpenFailure failure = OpenAsUnprivilegedUser(QString::fromStdString(pty.SlavePath()));
    EXPECT_EQ(failure.number, kErrorDeviceUnavailable) << failure.text;
    EXPECT_EQ(failure.refusal.kind, LineRefusal::Kind::kLockLeft) << failure.text;
    EXPECT_EQ(failure.refusal.lock.lock_file, lock.Path());
    EXPECT_EQ(failure.refusal.lock.pid, ended);
    EXPECT_EQ(failure.refusal.lock.user, "root");
    EXPECT_TRUE(lock.Exists());
}

TEST(SerialControlOpen, PermissionDeniedIsToldApartFromABusyDevice)
{
    EnsureApplication();
    // A real terminal device that nobody but root may open.
    PseudoTerminal pty;
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    const QString path = QString::fromStdString(pty.SlavePath());

    const OpenFailure failure = OpenAsUnprivilegedUser(path);
    EXPECT_EQ(failure.number, kErrorDeviceUnavailable) << failure.text;
    EXPECT_EQ(failure.refusal.kind, LineRefusal::Kind::kNoPermission) << failure.text;
    EXPECT_NE(failure.text.find(path.toStdString()), std::string::npos) << failure.text;
}

TEST_F(SerialControlTest, EveryByteValuePassesBothWaysUnchanged)
{
    port.setInputLen(0);
    port.setPortOpen(true);
    // A whole frame handed over byte by byte must reach the line even
    // without a return to the event loop.
    QByteArray outgoing;
    for (int i = 0; i < 1042; ++i) outgoing.append(static_cast<char>(i % 256));
    for (char byte : outgoing) ASSERT_TRUE(port.Output(QByteArray(1, byte)));
    EXPECT_EQ(pty.ReadCount(static_cast<int>(outgoing.size())), outgoing);

    QByteArray incoming;
    for (int i = 255; i >= 0; --i) incoming.append(static_cast<char>(i));
    pty.Write(incoming);
    QByteArray received;
    ASSERT_TRUE(PumpEventsUntil([&] {
        received += port.Input();
        return received.size() >= incoming.size();
    }));
    EXPECT_EQ(received, incoming);
}

// More bytes than the device's queue holds: the port keeps them and they go
// out as the line drains; a full queue is neither a failed write nor a lost port.
TEST_F(SerialControlTest, OutputAheadOfTheLineWaitsInsteadOfFailing)
{
    port.setPortOpen(true);
    QByteArray outgoing;
    for (int i = 0; i < 100000; ++i) outgoing.append(static_cast<char>(i * 13));
    for (qsizetype i = 0; i < outgoing.size(); i += 1000) ASSERT_TRUE(port.Output(outgoing.mid(i, 1000)));
    QByteArray received;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            char buffer[65536];
            const ssize_t got = ::read(pty.MasterFd(), buffer, sizeof buffer);
            if (got > 0) received.append(buffer, got);
            return received.size() >= outgoing.size();
        },
        2000));
    EXPECT_EQ(received, outgoing);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_TRUE(events.empty());
}

TEST_F(SerialControlTest, InputTakesAtMostInputLenBytes)
{
    port.setPortOpen(true);
    pty.Write("abc");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 3; }));
    EXPECT_EQ(port.Input(), "a");
    EXPECT_EQ(port.InBufferCount(), 2);
    port.setInputLen(0);
    EXPECT_EQ(port.Input(), "bc");
    EXPECT_EQ(port.InBufferCount(), 0);
}

// The port reads what waits in one go and serves it a byte at a time: bytes
// that come meanwhile follow in order, and a closed port forgets the rest.
TEST_F(SerialControlTest, BytesTakenInOneReadComeOutInArrivalOrder)
{
    port.setPortOpen(true);
    pty.Write("ab");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 2; }));
    EXPECT_EQ(port.Input(), "a");
    pty.Write("cd");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 3; }));
    QByteArray received;
    for (int i = 0; i < 3; ++i) received += port.Input();
    EXPECT_EQ(received, "bcd");
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.Input(), "");
}

TEST_F(SerialControlTest, BytesLeftUntakenAreGoneOnceThePortIsClosed)
{
    port.setPortOpen(true);
    pty.Write("abc");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 3; }));
    EXPECT_EQ(port.Input(), "a");
    port.setPortOpen(false);
    EXPECT_EQ(port.InBufferCount(), 0);
    port.setPortOpen(true);
    PumpEvents(3);
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.Input(), "");
}

TEST_F(SerialControlTest, ReceiveNotificationWaitsForTheThreshold)
{
    port.setRThreshold(3);
    port.setPortOpen(true);
    pty.Write("ab");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 2; }));
    PumpEvents(3);
    EXPECT_TRUE(events.empty());
    pty.Write("c");
    ASSERT_TRUE(PumpEventsUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), kCommEventReceive);
    EXPECT_EQ(port.InBufferCount(), 3);
}

TEST_F(SerialControlTest, ThresholdZeroRaisesNoNotification)
{
    port.setRThreshold(0);
    port.setPortOpen(true);
    pty.Write("xyz");
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InBufferCount() == 3; }));
    PumpEvents(3);
    EXPECT_TRUE(events.empty());
}

TEST_F(SerialControlTest, VanishedDeviceIsReportedOnceAndClosed)
{
    port.setPortOpen(true);
    pty.CloseMaster();
    ASSERT_TRUE(PumpEventsUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::int16_t>{kCommEventPortLost});
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(LineLossText(port.PortLoss()).empty());
    EXPECT_FALSE(port.Output("x"));
    PumpEvents(20);
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace telk
