// Starts and stops the demo's node program.
#include "demo_node.h"

#include <QString>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "telk_binding.h"

namespace telk {
namespace {

constexpr int kNodeStartMs = 5000;
constexpr int kNodeStopMs = 1000;
// The console's own address, which every demo listener watches.
constexpr const char* kScanTowards = "1";

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// telk-avr's firmware beside the program (a build tree) or in the installed
// firmware folder, where the telk-firmware package puts it.
bool FirmwareFound(const std::string& folder)
{
    const std::string image = "/telk-firmware.elf";
    return ::access((folder + image).c_str(), R_OK) == 0 ||
           ::access((JoinedFolder(folder, TELK_BIN_TO_FIRMWARE_DIR) + image).c_str(), R_OK) == 0;
}

}  // namespace

DemoMissing MissingForDemo(bool avr)
{
    const std::string folder = ExecutableDirectory();
    if (!avr) return Executable(folder + "/telk-node") ? DemoMissing::kNothing : DemoMissing::kNode;
    return Executable(folder + "/telk-avr") && FirmwareFound(folder) ? DemoMissing::kNothing
                                                                     : DemoMissing::kAvrOrFirmware;
}

const char* DemoNodeProgram(bool avr) { return avr ? "telk-avr" : "telk-node"; }

QStringList ListeningNodeArguments(bool avr)
{
    if (avr) return {};
    return {QStringLiteral("--scan-on-open"), QString::fromLatin1(kScanTowards)};
}

DemoNode::~DemoNode()
{
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kNodeStopMs)) {
        process_.kill();
        process_.waitForFinished(kNodeStopMs);
    }
}

std::string DemoNode::Start(const char* name, std::string& error, const QStringList& arguments)
{
    const QString program = QString::fromStdString(ExecutableDirectory()) + "/" + name;
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setChildProcessModifier([] {
        // The node must not outlive its owner, even if the owner is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // An owner that blocks the termination signals would pass the mask
        // on, and the node could not be stopped.
        sigset_t termination;
        sigemptyset(&termination);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&termination, signal);
        sigprocmask(SIG_UNBLOCK, &termination, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
    });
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

}  // namespace telk
