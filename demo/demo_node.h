// The node that --demo starts: telk-node, or telk-avr running the firmware,
// from the running program's own folder, on a new pseudo-terminal. It is
// stopped on every way out of its owner and never outlives the process.
#pragma once

#include <QProcess>
#include <QStringList>

#include <string>

namespace telk {

// What the demo's node program lacks beside the running program: checked
// before anything starts, so that a missing package reads as one line of
// what to install (DemoMissingText words it), not as the system's words for
// a failed start.
enum class DemoMissing { kNothing, kNode, kAvrOrFirmware };
DemoMissing MissingForDemo(bool avr);

// The node program's name for --demo or --demo=avr.
const char* DemoNodeProgram(bool avr);

// What the demo's node is told when its owner only listens: telk-node scans
// towards the console's address from the moment the line is open, so that a
// listener shows traffic without a sender. The firmware only answers.
QStringList ListeningNodeArguments(bool avr);

class DemoNode {
public:
    DemoNode() = default;
    DemoNode(const DemoNode&) = delete;
    DemoNode& operator=(const DemoNode&) = delete;
    ~DemoNode();

    // Starts the node program name beside this program and returns the path
    // of its pseudo-terminal, or an empty string with the reason in error.
    // arguments go to the node program.
    std::string Start(const char* name, std::string& error, const QStringList& arguments = {});

private:
    QProcess process_;
};

}  // namespace telk
