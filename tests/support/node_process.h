// Runs a node program from the build's bin folder (telk-node, or telk-avr
// with the firmware) as a separate process on a new pseudo-terminal, for
// end-to-end tests and benchmarks.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

#include "telk_binding.h"

namespace telk::testing {

class NodeProcess {
public:
    explicit NodeProcess(const QStringList& arguments = {}, const QString& program = "telk-node")
    {
        process_.setProgram(QString::fromStdString(ExecutableDirectory()) + "/" + program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(5000)) throw std::runtime_error(program.toStdString() + " did not start");
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(5000)) throw std::runtime_error(program.toStdString() + " gave no path");
        }
        path_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~NodeProcess()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    const QString& TerminalPath() const { return path_; }
    QProcess& Process() { return process_; }

private:
    QProcess process_;
    QString path_;
};

}  // namespace telk::testing
