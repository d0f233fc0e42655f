// telk-console: the T.E.L.K operator console.
#include <QApplication>
#include <QIcon>
#include <QProcess>

#include <algorithm>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
constexpr int kNodeStopMs = 1000;

constexpr const char* kNoDeviceHint =
    "Name the serial device with --device PATH, or start with --demo for a simulated node.";

// The demo's node, stopped on every way out of main.
class DemoNode {
public:
    DemoNode() = default;
    DemoNode(const DemoNode&) = delete;
    DemoNode& operator=(const DemoNode&) = delete;
    ~DemoNode()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(kNodeStopMs)) {
            process_.kill();
            process_.waitForFinished(kNodeStopMs);
        }
    }

    // Starts the node program name (telk-node, or telk-avr running the
    // firmware) beside this program on a new pseudo-terminal and returns the
    // terminal's path, or an empty string with the reason in error.
    std::string Start(const char* name, std::string& error)
    {
        const QString program = QString::fromStdString(telk::ExecutableDirectory()) + "/" + name;
        process_.setProgram(program);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The node must not outlive the console, even if the console is killed.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start();
        if (!process_.waitForStarted(kNodeStartMs)) {
            error = "cannot start " + program.toStdString() + ": " + process_.errorString().toStdString();
            return {};
        }
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kNodeStartMs)) {
                error = std::string(name) + " did not report its pseudo-terminal";
                return {};
            }
        }
        return QString::fromUtf8(process_.readLine()).trimmed().toStdString();
    }

private:
    QProcess process_;
};

// telk-avr beside the console and its firmware beside it (a build tree) or
// in the installed firmware folder: what the telk-firmware package installs.
bool FirmwareDemoInstalled(const std::string& folder)
{
    const std::string image = "/telk-firmware.elf";
    return access((folder + "/telk-avr").c_str(), X_OK) == 0 &&
           (access((folder + image).c_str(), R_OK) == 0 ||
            access((telk::JoinedFolder(folder, TELK_BIN_TO_FIRMWARE_DIR) + image).c_str(), R_OK) == 0);
}

std::string g_program_name = "telk-console";
std::vector<std::string> g_start_up_messages;

// Without a display the toolkit aborts with advice to reinstall, which does
// not apply; one line says what is missing instead. Its other start-up
// messages are kept until it is known whether they matter.
void StartUpMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: a graphical display is needed: none could be opened (DISPLAY or WAYLAND_DISPLAY)\n",
                     g_program_name.c_str());
        std::_Exit(1);
    }
    g_start_up_messages.push_back(message.toStdString());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "telk-console";
    const telk::ConsoleOptions options =
        telk::ParseConsoleOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.error.c_str(), telk::ConsoleUsage(program).c_str());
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

    // Said before any window is tried, so that it is the one line on standard error.
    if (options.demo_avr && !FirmwareDemoInstalled(telk::ExecutableDirectory())) {
        std::fprintf(stderr, "%s: --demo=avr needs telk-avr and its firmware: install the telk-firmware package\n",
                     program.c_str());
        return 1;
    }

    g_program_name = program;
    const QtMessageHandler previous_handler = qInstallMessageHandler(StartUpMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous_handler);
    for (const std::string& message : g_start_up_messages) std::fprintf(stderr, "%s\n", message.c_str());
    QCoreApplication::setApplicationName("TELK");
    // Every window, the message boxes included, carries the console's icon.
    QIcon icon;
    for (const int size : {TELK_ICON_SIZES}) {
        icon.addFile(QString(":/icons/%1/telk-console.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);

    const std::vector<std::string> library_folders = telk::LibraryFolders(telk::ExecutableDirectory());
    DemoNode node;
    std::string device = options.device;
    bool library_usable = true;
    try {
        if (options.demo) telk::CheckLibrary(library_folders);
    } catch (const telk::NumberedError&) {
        // Start-up reports it in its own message; a node would be of no use.
        library_usable = false;
    }
    if (options.demo && library_usable) {
        std::string error;
        device = node.Start(options.demo_avr ? "telk-avr" : "telk-node", error);
        if (device.empty()) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 1;
        }
    }

    telk::SerialControl serial;
    if (!device.empty()) serial.setDeviceOverride(QString::fromStdString(device));
    const auto library = telk::MakeLoadedLibrary(library_folders);
    telk::QtMessageBoxes boxes;
    telk::TELK_Form1 form(*library, serial, boxes);
    if (device.empty() && !options.demo) form.setNoContactHint(kNoDeviceHint);
    form.setReconnect(options.reconnect);
    if (form.Form_Load() == telk::TELK_Form1::StartOutcome::Ended) return 1;
    if (!options.log.empty()) form.OpenLogFile(options.log);
    form.show();
    return QApplication::exec();
}
