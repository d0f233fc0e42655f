// The node that --demo starts: telk-node, or telk-avr running the firmware,
// from the running program's own folder, on a new pseudo-terminal. It is
// stopped on every way out of its owner and never outlives the process.
#pragma once

#include <QProcess>
#include <QStringList>

#include <string>

namespace telk {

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
