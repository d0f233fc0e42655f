// The console program started without a display: one line that says what is
// missing, and exit status 1, whichever display variable is absent or wrong.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <ostream>
#include <string>

#include "telk_binding.h"

namespace telk {
namespace {

struct DisplayCase {
    const char* name;
    const char* display;  // nullptr: not set
};

void PrintTo(const DisplayCase& display, std::ostream* out) { *out << display.name; }

class NoDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplayTest, SaysInOneLineThatADisplayIsNeeded)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    if (GetParam().display != nullptr) environment.insert("DISPLAY", GetParam().display);
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(QString::fromStdString(ExecutableDirectory() + "/telk-console"), {"--device", "/dev/null"});
    ASSERT_TRUE(console.waitForFinished(30000));

    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 1);
    const std::string printed = QString::fromUtf8(console.readAllStandardError()).toStdString();
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    EXPECT_NE(printed.find("a graphical display is needed"), std::string::npos) << printed;
    EXPECT_NE(printed.find("DISPLAY"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("einstall"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(DisplayCase{"Unset", nullptr},
                                           // A display number no X server here serves.
                                           DisplayCase{"Unreachable", ":32761"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
