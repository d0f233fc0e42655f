// telk-console: the T.E.L.K operator console.
#include <QApplication>
#include <QIcon>
#include <QProcess>

#include <algorithm>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "console_options.h"
#include "message_boxes.h"
#include "serial_control.h"
#include "serial_devices.h"
#include "telk_binding.h"
#include "telk_form1.h"

namespace {

constexpr int kNodeStartMs = 5000;

// Starts telk-node beside this program on a new pseudo-terminal and returns
// the terminal's path, or an empty string with the reason in error.
std::string StartDemoNode(QProcess& node, std::string& error)
{
    const QString program = QString::fromStdString(telk::ExecutableDirectory()) + "/telk-node";
    node.setProgram(program);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The node must not outlive the console, even if the console is killed.
    node.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    node.start();
    if (!node.waitForStarted(kNodeStartMs)) {
        error = "cannot start " + program.toStdString() + ": " + node.errorString().toStdString();
        return {};
    }
    while (!node.canReadLine()) {
        if (!node.waitForReadyRead(kNodeStartMs)) {
            error = "telk-node did not report its pseudo-terminal";
            return {};
        }
    }
    return QString::fromUtf8(node.readLine()).trimmed().toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "telk-console";
    const telk::ConsoleOptions options =
        telk::ParseConsoleOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.error.c_str(),
                     telk::ConsoleUsage(program).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(telk::ConsoleUsage(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("telk-console %s\n", TELK_CONSOLE_VERSION);
        return 0;
    }

    if (options.list_ports) {
        QCoreApplication listing(argc, argv);
        std::fputs(telk::SerialDeviceListText(telk::FindSerialDevices()).c_str(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName("TELK");
    // Every window, the message boxes included, carries the console's icon.
    QIcon icon;
    for (const int size : {TELK_ICON_SIZES}) {
        icon.addFile(QString(":/icons/%1/telk-console.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);

    QProcess node;
    std::string device = options.device;
    if (options.demo) {
        std::string error;
        device = StartDemoNode(node, error);
        if (device.empty()) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 1;
        }
    }

    telk::SerialControl serial;
    if (!device.empty()) serial.setDeviceOverride(QString::fromStdString(device));
    const auto library = telk::MakeLoadedLibrary(telk::ExecutableDirectory());
    telk::QtMessageBoxes boxes;
    telk::TELK_Form1 form(*library, serial, boxes);
    form.setReconnect(!options.no_reconnect);
    if (form.Form_Load() == telk::TELK_Form1::StartOutcome::Ended) return 1;
    form.show();
    const int result = QApplication::exec();
    if (node.state() != QProcess::NotRunning) {
        node.terminate();
        node.waitForFinished(1000);
    }
    return result;
}
