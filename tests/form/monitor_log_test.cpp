// The ways the monitor's log can be kept: a file named on the command line
// that gets every appended line as shown, and the context menu's copy and
// save of the whole log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <QTextCursor>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "monitor_log.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

// Stamped 14:03:27, from 1 to 4, flags 4 1 1, data bytes 16 and 255.
PacketRecord LoggedPacket()
{
    PacketRecord packet{};
    packet.SAD = 1;
    packet.DAD = 4;
    packet.NDB = 2;
    packet.DB[0] = 16;
    packet.DB[1] = 255;
    packet.EDM = 4;
    packet.ACK = 1;
    packet.CMD = 1;
    packet.Time = 46000.0 + (14 * 3600 + 3 * 60 + 27) / 86400.0;
    return packet;
}

constexpr const char* kLoggedLine = "14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 016 255 \r\n";

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class MonitorLogTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        Open(library, "/nonexistent/telk-log-port");
        StopTimers();
    }

    std::string PathIn(const char* name) const { return directory.filePath(name).toStdString(); }

    void Tick(int packets)
    {
        for (int i = 0; i < packets; ++i) library.spy_packets.push_back(LoggedPacket());
        form->SPYTimer_Timer();
    }

    void Choose(const QString& entry)
    {
        const std::unique_ptr<QMenu> menu = form->MonitorMenu();
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                action->trigger();
                return;
            }
        }
        FAIL() << "no menu entry " << entry.toStdString();
    }

    std::string Status() const { return form->Text("LblStatus"); }
    std::string ToolTip() const { return form->Label("LblStatus")->toolTip().toStdString(); }

    QTemporaryDir directory;
    testing::ScriptedLibrary library;
};

TEST_F(MonitorLogTest, FileGetsEveryAppendedLineAsShownAfterEachTick)
{
    const std::string path = PathIn("bus.log");
    std::ofstream(path, std::ios::binary) << "earlier run\r\n";
    form->OpenLogFile(path);
    // Typed by the operator: in the box, but never appended by the monitor.
    form->MultiLine("TxtSpy")->setText("typed ");

    Tick(2);
    EXPECT_EQ(FileText(path), std::string("earlier run\r\n") + kLoggedLine + kLoggedLine);
    Tick(0);
    Tick(1);
    EXPECT_EQ(FileText(path), std::string("earlier run\r\n") + kLoggedLine + kLoggedLine + kLoggedLine);
    EXPECT_EQ(form->Text("TxtSpy"), std::string("typed ") + kLoggedLine + kLoggedLine + kLoggedLine);
}

TEST_F(MonitorLogTest, MissingFileIsCreatedAtOnce)
{
    const std::string path = PathIn("new.log");
    form->OpenLogFile(path);
    EXPECT_TRUE(std::ifstream(path).good());
    EXPECT_EQ(FileText(path), "");
}

TEST_F(MonitorLogTest, WriteErrorIsReportedOnceAndTheMonitorGoesOn)
{
    form->OpenLogFile("/dev/full");
    ::testing::internal::CaptureStderr();
    Tick(1);
    EXPECT_EQ(Status(), "Log file not written");
    EXPECT_NE(ToolTip().find("/dev/full"), std::string::npos) << ToolTip();
    EXPECT_NE(ToolTip().find(std::strerror(ENOSPC)), std::string::npos) << ToolTip();

    form->Label("LblStatus")->setText("T.E.L.K packet received");
    Tick(1);
    Tick(1);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Status(), "T.E.L.K packet received");
    EXPECT_EQ(printed.find("/dev/full"), printed.rfind("/dev/full")) << printed;
    EXPECT_EQ(form->Text("TxtSpy"), std::string(kLoggedLine) + kLoggedLine + kLoggedLine);
}

TEST_F(MonitorLogTest, FileThatCannotBeOpenedIsReported)
{
    const std::string path = PathIn("no-such-folder/bus.log");
    form->OpenLogFile(path);
    EXPECT_EQ(Status(), "Log file not written");
    EXPECT_NE(ToolTip().find(path), std::string::npos) << ToolTip();
    Tick(1);
    EXPECT_EQ(form->Text("TxtSpy"), kLoggedLine);
}

TEST_F(MonitorLogTest, CopyLogTakesTheWholeLogWhateverIsSelected)
{
    Tick(3);
    QTextCursor selection = form->MultiLine("TxtSpy")->textCursor();
    selection.setPosition(3);
    selection.setPosition(9, QTextCursor::KeepAnchor);
    form->MultiLine("TxtSpy")->setTextCursor(selection);

    Choose(QStringLiteral("Copy log"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), std::string(kLoggedLine) + kLoggedLine + kLoggedLine);
}

TEST_F(MonitorLogTest, SaveLogAsWritesTheWholeLogToTheChosenFile)
{
    Tick(2);
    const std::string path = PathIn("saved.log");
    std::ofstream(path, std::ios::binary) << "to be replaced, and longer than the log itself by far ......";
    boxes.save_answer = path;
    ::testing::internal::CaptureStderr();
    Choose(QString::fromUtf8("Save log as\u2026"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "good news is no error";

    EXPECT_EQ(FileText(path), std::string(kLoggedLine) + kLoggedLine);
    EXPECT_EQ(Status(), "Log saved");
    EXPECT_NE(ToolTip().find(path), std::string::npos) << ToolTip();
}

TEST_F(MonitorLogTest, SaveLogAsCancelledOrFailedSaysSo)
{
    Tick(1);
    form->Label("LblStatus")->setText("T.E.L.K packet sent");
    boxes.save_answer.clear();
    Choose(QString::fromUtf8("Save log as\u2026"));
    EXPECT_EQ(boxes.save_titles.size(), 1u);
    EXPECT_EQ(Status(), "T.E.L.K packet sent");

    boxes.save_answer = PathIn("no-such-folder/saved.log");
    Choose(QString::fromUtf8("Save log as\u2026"));
    EXPECT_EQ(Status(), "Log not saved");
    EXPECT_NE(ToolTip().find(std::strerror(ENOENT)), std::string::npos) << ToolTip();
}

// The log on its own, with the write call's faults planted: a disk that
// fills and a pipe that takes part of a line.
class LogFaultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.isValid()); }

    std::string PathIn(const char* name) const { return directory.filePath(name).toStdString(); }

    // Writes go through while room lasts, then fail with error.
    void LimitRoom(std::size_t bytes, int error)
    {
        room = bytes;
        log.SetWriteCall([this, error](int descriptor, const void* data, std::size_t count) -> ssize_t {
            if (room == 0) {
                errno = error;
                return -1;
            }
            const std::size_t taken = std::min(count, room);
            room -= taken;
            return ::write(descriptor, data, taken);
        });
    }

    // Whatever the FIFO's reader finds waiting.
    static std::string Drain(int reader)
    {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    QTemporaryDir directory;
    MonitorLog log;
    std::size_t room = 0;
};

TEST_F(LogFaultTest, FullDiskKeepsWholeLinesAndSaysHowManyWereMissed)
{
    const std::string path = PathIn("bus.log");
    ASSERT_TRUE(log.Open(path));
    LimitRoom(9, ENOSPC);  // the first line and three bytes of the second
    EXPECT_EQ(log.Append("line 1\r\nline 2\r\n"), MonitorLog::Outcome::kFailed);
    EXPECT_EQ(log.Failure(), std::strerror(ENOSPC));
    EXPECT_EQ(FileText(path), "line 1\r\n");
    EXPECT_EQ(log.Append("line 3\r\n"), MonitorLog::Outcome::kStillFailing);
    EXPECT_EQ(FileText(path), "line 1\r\n");

    LimitRoom(1000, ENOSPC);
    EXPECT_EQ(log.Append("line 4\r\n"), MonitorLog::Outcome::kResumed);
    EXPECT_EQ(log.ResumedAfter(), 2u);
    EXPECT_EQ(FileText(path),
              "line 1\r\n"
              "-- 2 lines not written to this file: No space left on device\r\n"
              "line 4\r\n");
    EXPECT_EQ(log.Append("line 5\r\n"), MonitorLog::Outcome::kWritten);
}

TEST_F(LogFaultTest, PipeThatTakesPartOfALineGetsItsRestFirst)
{
    const std::string path = PathIn("bus.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(log.Open(path));
    // Nothing but the started line may wait, so the next one is lost.
    log.SetHeldLimit(0);
    LimitRoom(3, EAGAIN);
    EXPECT_EQ(log.Append("abcdef\r\ngh\r\n"), MonitorLog::Outcome::kFailed);
    EXPECT_EQ(Drain(reader), "abc");

    LimitRoom(1000, EAGAIN);
    EXPECT_EQ(log.Append("ij\r\n"), MonitorLog::Outcome::kResumed);
    EXPECT_EQ(Drain(reader),
              "def\r\n"
              "-- 1 line not written to this file: its reader does not keep up\r\n"
              "ij\r\n");
    ::close(reader);
}

// Within the bound a slow reader costs nothing: the lines wait for it, in
// order, and the window hears of no failure.
TEST_F(LogFaultTest, SlowReaderGetsEveryLineOnceItCatchesUp)
{
    const std::string path = PathIn("bus.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(log.Open(path));
    LimitRoom(3, EAGAIN);
    EXPECT_EQ(log.Append("abcdef\r\ngh\r\n"), MonitorLog::Outcome::kWritten);
    EXPECT_EQ(log.Append("ij\r\n"), MonitorLog::Outcome::kWritten);
    EXPECT_EQ(Drain(reader), "abc");

    LimitRoom(1000, EAGAIN);
    log.Pump();
    EXPECT_EQ(Drain(reader), "def\r\ngh\r\nij\r\n");
    EXPECT_EQ(log.Append("kl\r\n"), MonitorLog::Outcome::kWritten);
    EXPECT_EQ(Drain(reader), "kl\r\n");
    ::close(reader);
}

// A real FIFO: no reader at first, a reader that comes, goes, and a new one.
// SIGPIPE keeps its default here, so a write that raised it would end the test.
TEST_F(LogFaultTest, FifoWaitsForAReaderAndOutlivesOneThatGoes)
{
    const std::string path = PathIn("bus.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(log.Open(path));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(log.Failure(), "no program reads it yet");
    EXPECT_EQ(log.Append("one\r\n"), MonitorLog::Outcome::kStillFailing);

    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(log.Append("two\r\n"), MonitorLog::Outcome::kResumed);
    EXPECT_EQ(Drain(reader), "-- 1 line not written to this file: no program reads it yet\r\ntwo\r\n");
    ::close(reader);

    EXPECT_EQ(log.Append("three\r\n"), MonitorLog::Outcome::kFailed);
    EXPECT_NE(log.Failure().find("reader has gone"), std::string::npos) << log.Failure();
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(log.Append("four\r\n"), MonitorLog::Outcome::kResumed);
    EXPECT_EQ(Drain(reader), "-- 1 line not written to this file: " + log.Failure() + "\r\nfour\r\n");
    ::close(reader);
}

// A reader that goes in the middle of a tick's lines: the later ones find no
// reader at all, but the operator is told what began it.
TEST_F(LogFaultTest, ReaderThatGoesMidTickIsTheReasonGiven)
{
    const std::string path = PathIn("bus.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(log.Open(path));
    EXPECT_EQ(log.Append("one\r\n"), MonitorLog::Outcome::kWritten);
    ::close(reader);
    EXPECT_EQ(log.Append("two\r\nthree\r\n"), MonitorLog::Outcome::kFailed);
    EXPECT_EQ(log.Failure(), "its reader has gone (Broken pipe)");
}

}  // namespace
}  // namespace telk
