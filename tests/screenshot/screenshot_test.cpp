// The console in demo conditions on a real X server: after a register read
// its window is measured from outside and its caption read back; during a
// scan the monitor follows the log; a refused click is explained in the
// status line. Screenshots of each are kept in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <cmath>
#include <memory>
#include <string>

#include "layout_table.h"
#include "node_process.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

struct ToolRun {
    bool succeeded = false;
    QString output;
    QString failure;  // why it did not succeed, for the test's message
};

// A tool that is missing, hangs or exits non-zero fails the test: its
// output alone could be stale or empty.
ToolRun RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(10000)) {
        run.failure = program + " did not start: " + process.errorString();
        return run;
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        run.failure = program + " did not finish";
        return run;
    }
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.failure = QStringLiteral("%1 exited with %2: %3")
                          .arg(program)
                          .arg(process.exitCode())
                          .arg(QString::fromUtf8(process.readAllStandardError()));
        return run;
    }
    run.succeeded = true;
    return run;
}

int Field(const QString& text, const QString& label)
{
    const auto match = QRegularExpression(label + R"(:\s*(\d+))").match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The console on a real X server against telk-node, its window shown.
class ScreenshotTest : public ::testing::Test {
protected:
    void ShowConsoleAgainstNode(const QStringList& node_arguments)
    {
        node = std::make_unique<testing::NodeProcess>(node_arguments);
        library = MakeLoadedLibrary(ExecutableDirectory());
        ASSERT_EQ(console.Open(*library, node->TerminalPath()), TELK_Form1::StartOutcome::kRunning);
        console.form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(console.form.get()));
    }

    std::unique_ptr<testing::NodeProcess> node;
    std::unique_ptr<PacketLibrary> library;
    testing::TestConsole console;
};

TEST_F(ScreenshotTest, WindowAfterARegisterRead)
{
    ASSERT_NO_FATAL_FAILURE(ShowConsoleAgainstNode({"--no-pacing"}));
    TELK_Form1& form = *console.form;

    form.Box("T01")->setText("17");
    form.Box("T02")->setText("34");
    form.Box("T03")->setText("51");
    form.Box("T04")->setText("68");
    QTest::mouseClick(form.Button("TR00"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Text("Pointer") == "144"; }, 10000));
    QTest::mouseClick(form.Button("RE00"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Text("R04") == "68"; }, 10000));
    // Both commands and both answers in the monitor, and everything painted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.MultiLine("TxtSpy")->blockCount() >= 5; }, 5000));
    form.repaint();
    QGuiApplication::sync();

    const QString window = QString::number(form.winId());
    const ToolRun window_info = RunTool("xwininfo", {"-id", window});
    ASSERT_TRUE(window_info.succeeded) << window_info.failure.toStdString();
    const QString& geometry = window_info.output;
    const double dpi = form.logicalDpiX();
    EXPECT_EQ(Field(geometry, "Width"), static_cast<int>(std::lround(kInnerWidthTwips * dpi / kTwipsPerInch)))
        << geometry.toStdString();
    EXPECT_EQ(Field(geometry, "Height"), static_cast<int>(std::lround(kInnerHeightTwips * dpi / kTwipsPerInch)))
        << geometry.toStdString();

    const ToolRun caption = RunTool("xprop", {"-id", window, "WM_NAME"});
    ASSERT_TRUE(caption.succeeded) << caption.failure.toStdString();
    const QString& name = caption.output;
    EXPECT_TRUE(
        QRegularExpression(R"(= "T\.E\.L\.K for AVR - with DLL Version  \d+\.\d+"$)").match(name.trimmed()).hasMatch())
        << name.toStdString();

    // The picture of an earlier run must not pass for this one.
    const QString picture = QStringLiteral(TELK_SCREENSHOT_PATH);
    QFile::remove(picture);
    ASSERT_FALSE(QFile::exists(picture)) << picture.toStdString();
    const ToolRun shot = RunTool("import", {"-window", window, picture});
    ASSERT_TRUE(shot.succeeded) << shot.failure.toStdString();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull()) << picture.toStdString() << " is no readable picture";
    EXPECT_EQ(image.size(), QSize(Field(geometry, "Width"), Field(geometry, "Height")));
    form.close();
}

// The path of a picture beside the first screenshot.
QString PicturePath(const QString& name)
{
    return QFileInfo(QStringLiteral(TELK_SCREENSHOT_PATH)).absoluteDir().filePath(name);
}

void TakePicture(QWidget& window, const QString& path)
{
    window.repaint();
    QGuiApplication::sync();
    RunTool("import", {"-window", QString::number(window.winId()), path});
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

TEST_F(ScreenshotTest, MonitorFollowsAScanAndARefusalIsExplained)
{
    ASSERT_NO_FATAL_FAILURE(ShowConsoleAgainstNode({"--no-pacing", "--scan-period", "20"}));
    TELK_Form1& form = *console.form;

    QTest::mouseClick(form.Button("Scan_on"), Qt::LeftButton);
    MultiLineBox& monitor = *form.MultiLine("TxtSpy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.blockCount() > 60; }, 20000)) << monitor.blockCount();
    const QScrollBar& scroll = *monitor.verticalScrollBar();
    EXPECT_GT(scroll.maximum(), 0);
    EXPECT_EQ(scroll.value(), scroll.maximum());
    QTextCursor end(monitor.document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(monitor.viewport()->rect().contains(monitor.cursorRect(end)));
    TakePicture(form, PicturePath("screenshot-scanning.png"));

    QTest::mouseClick(form.Button("Scan_off"), Qt::LeftButton);
    QTest::qWait(500);
    form.Box("TxtDAD")->setText("70000");
    QTest::mouseClick(form.Button("CMDsend"), Qt::LeftButton);
    EXPECT_EQ(form.Text("LblStatus"), "Not sent: destination out of range");
    const QLabel& status = *form.Label("LblStatus");
    EXPECT_LE(status.fontMetrics().horizontalAdvance(status.text()), status.contentsRect().width());
    TakePicture(form, PicturePath("screenshot-refused.png"));
    form.close();
}

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
