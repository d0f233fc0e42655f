// The console in demo conditions on a real X server: after a register read
// its window is measured from outside and its caption read back; during a
// scan the monitor follows the log; a refused click is explained in the
// status line. Screenshots of each are kept in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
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
#include "test_boxes.h"

namespace telk {
namespace {

QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

int Field(const QString& text, const QString& label)
{
    const auto match = QRegularExpression(label + R"(:\s*(\d+))").match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(ScreenshotTest, WindowAfterARegisterRead)
{
    testing::NodeProcess node({"--no-pacing"});
    SerialControl serial;
    serial.setDeviceOverride(node.TerminalPath());
    auto library = MakeLoadedLibrary(ExecutableDirectory());
    testing::RecordingBoxes boxes;
    TELK_Form1 form(*library, serial, boxes);
    form.setEndProgram([] {});
    ASSERT_EQ(form.Form_Load(), TELK_Form1::StartOutcome::Running);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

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
    const QString geometry = RunTool("xwininfo", {"-id", window});
    const double dpi = form.logicalDpiX();
    EXPECT_EQ(Field(geometry, "Width"), static_cast<int>(std::lround(kInnerWidthTwips * dpi / kTwipsPerInch)))
        << geometry.toStdString();
    EXPECT_EQ(Field(geometry, "Height"), static_cast<int>(std::lround(kInnerHeightTwips * dpi / kTwipsPerInch)))
        << geometry.toStdString();

    const QString name = RunTool("xprop", {"-id", window, "WM_NAME"});
    EXPECT_TRUE(QRegularExpression(R"(= "T\.E\.L\.K for AVR - with DLL Version  \d+\.\d+"$)")
                    .match(name.trimmed())
                    .hasMatch())
        << name.toStdString();

    const QString picture = QStringLiteral(TELK_SCREENSHOT_PATH);
    RunTool("import", {"-window", window, picture});
    EXPECT_TRUE(QFile::exists(picture)) << picture.toStdString();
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

TEST(ScreenshotTest, MonitorFollowsAScanAndARefusalIsExplained)
{
    testing::NodeProcess node({"--no-pacing", "--scan-period", "20"});
    SerialControl serial;
    serial.setDeviceOverride(node.TerminalPath());
    auto library = MakeLoadedLibrary(ExecutableDirectory());
    testing::RecordingBoxes boxes;
    TELK_Form1 form(*library, serial, boxes);
    form.setEndProgram([] {});
    ASSERT_EQ(form.Form_Load(), TELK_Form1::StartOutcome::Running);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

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
