// --reconnect as the program takes it from its command line: a port lost
// under a console started with it is opened again once the device is back
// under its name; without it the port stays closed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "node_process.h"
#include "telk_binding.h"

namespace telk {
namespace {

using testing::NodeProcess;

// Whether process pid holds a descriptor open on path.
bool HoldsOpen(qint64 pid, const QString& path)
{
    const QString folder = QString("/proc/%1/fd").arg(pid);
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::System)) {
        if (entry.symLinkTarget() == path) return true;
    }
    return false;
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct ReconnectCase {
    const char* name;
    bool reconnect;
};

void PrintTo(const ReconnectCase& row, std::ostream* out) { *out << row.name; }

class ReconnectOptionTest : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(ReconnectOptionTest, LostPortIsReopenedOnlyWhenAskedFor)
{
    QTemporaryDir folder;
    const QString link = folder.filePath("ttyTELK");
    auto node = std::make_unique<NodeProcess>(QStringList{"--no-pacing", "--link", link});

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess console;
    console.setProcessEnvironment(environment);
    QStringList arguments{"--device", link};
    if (GetParam().reconnect) arguments << "--reconnect";
    console.start(QString::fromStdString(ExecutableDirectory() + "/telk-console"), arguments);
    ASSERT_TRUE(console.waitForStarted(5000));
    const qint64 pid = console.processId();
    const QString first = node->TerminalPath();
    ASSERT_TRUE(PollUntil([&] { return HoldsOpen(pid, first); }, std::chrono::seconds(10)));

    node.reset();
    std::string printed;
    ASSERT_TRUE(PollUntil(
        [&] {
            console.waitForReadyRead(20);
            printed += console.readAllStandardError().toStdString();
            return printed.find("Port 2 lost") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << printed;

    node = std::make_unique<NodeProcess>(QStringList{"--no-pacing", "--link", link});
    const QString second = node->TerminalPath();
    // Three times the console's one second between attempts.
    const bool reopened = PollUntil([&] { return HoldsOpen(pid, second); }, std::chrono::seconds(3));
    EXPECT_EQ(reopened, GetParam().reconnect) << printed;

    console.terminate();
    if (!console.waitForFinished(5000)) console.kill();
    console.waitForFinished(1000);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ReconnectOptionTest,
                         ::testing::Values(ReconnectCase{"WithReconnect", true}, ReconnectCase{"Without", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
