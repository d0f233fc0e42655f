// The console in demo conditions on a real X server: after a register read
// its window is measured from outside, its caption read back, and a
// screenshot is kept in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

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

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
