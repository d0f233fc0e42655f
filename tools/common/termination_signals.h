// SIGINT, SIGTERM and SIGHUP as a Qt notification, so that a tool ends
// between two steps and finishes its output; SIGPIPE ignored, so that a
// reader that went away shows up as a failed write instead.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace telk::tools {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    TerminationSignals();
    ~TerminationSignals() override;

    bool Received() const { return received_; }

signals:
    void Terminated();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    bool received_ = false;
};

}  // namespace telk::tools
