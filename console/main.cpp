// telk-console: the T.E.L.K operator console.
#include <QApplication>
#include <QIcon>


#include <algorithm>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_options.h"
#include "demo_node.h"
#include "line_texts.h"
#include "console_capture.h"
#include "message_boxes.h"
#include "serial_control.h"
#include "serial_devices.h"
#include "telk_binding.h"
#include "telk_form1.h"
#include "termination_notifier.h"

namespace {

constexpr const char* kNoDeviceHint =
    "Name the serial device with --device PATH, or start with --demo for a simulated node.";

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
    if (const auto status =
            telk::command_line::EndedByCommandLine(program, options.error, options, telk::ConsoleUsage(program),
                                                   std::string("telk-console ") + TELK_CONSOLE_VERSION)) {
        return *status;
    }

    if (options.list_ports) {
        QCoreApplication listing(argc, argv);
        std::fputs(telk::SerialDeviceListText(telk::FindSerialDevices()).c_str(), stdout);
        return 0;
    }

    g_program_name = program;
    if (options.demo) {
        // Before any window is tried: a missing package reads as one line.
        if (telk::MissingForDemo(options.demo_avr) != telk::DemoMissing::kNothing) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(),
                         telk::DemoNodeMissingText(options.demo_avr, telk::ExecutableDirectory()).c_str());
            return 1;
        }
    }
    const QtMessageHandler previous_handler = qInstallMessageHandler(StartUpMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous_handler);
    for (const std::string& message : g_start_up_messages) std::fprintf(stderr, "%s\n", message.c_str());
    // From here on a signal ends the program the way closing the window
    // does: the port closed and its lock released, the node stopped.
    std::unique_ptr<telk::TerminationNotifier> terminations;
    try {
        terminations = std::make_unique<telk::TerminationNotifier>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "telk-console: %s\n", error.what());
        return 1;
    }
    QCoreApplication::setApplicationName("TELK");
    // Every window, the message boxes included, carries the console's icon.
    QIcon icon;
    for (const int size : {TELK_ICON_SIZES}) {
        icon.addFile(QString(":/icons/%1/telk-console.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);

    const std::vector<std::string> library_folders = telk::LibraryFolders(telk::ExecutableDirectory());
    telk::DemoNode node;
    std::string device = options.device;
    std::string node_failure;
    bool library_usable = true;
    try {
        if (options.demo) telk::CheckLibrary(library_folders);
    } catch (const telk::NumberedError&) {
        // Start-up reports it in its own message; a node would be of no use.
        library_usable = false;
    }
    if (options.demo && library_usable) {
        device = node.Start(telk::DemoNodeProgram(options.demo_avr), node_failure);
    }
    if (telk::TerminationNotifier::Received() != 0) return 0;

    telk::SerialControl serial;
    if (!device.empty()) serial.SetDeviceOverride(QString::fromStdString(device));
    const auto library = telk::MakeLoadedLibrary(library_folders);
    std::optional<telk::ConsoleCapture> capture;
    if (!options.capture.empty()) {
        capture.emplace(options.capture, serial.DevicePath().toStdString(),
                        std::string("telk-console ") + TELK_CONSOLE_VERSION, *library);
    }
    telk::QtMessageBoxes boxes;
    telk::TELK_Form1 form(capture ? capture->Library() : *library, serial, boxes);
    QObject::connect(terminations.get(), &telk::TerminationNotifier::Arrived, &form, [&form] {
        form.close();
        // Also ends a start-up message box's own loop.
        QCoreApplication::quit();
    });
    if (device.empty() && !options.demo) form.SetNoContactHint(kNoDeviceHint);
    if (!node_failure.empty()) form.SetNoDevice(node_failure);
    form.SetReconnect(options.reconnect);
    if (form.Form_Load() == telk::TELK_Form1::StartOutcome::kEnded) return 1;
    if (telk::TerminationNotifier::Received() != 0) return 0;
    if (!options.log.empty()) form.OpenLogFile(options.log);
    if (capture) capture->Watch(form);
    form.show();
    const int status = QApplication::exec();
    if (capture) capture->Finish();
    return status;
}
