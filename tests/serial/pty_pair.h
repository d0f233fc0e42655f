// Test helpers for the serial tests: a pseudo-terminal pair whose slave
// stands in for the serial device, and event-loop pumping that waits on the
// loop's own file descriptors rather than on the clock.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "serial_control.h"

namespace telk::testing {

// Creates the QCoreApplication that QSerialPort's notifiers need.
void EnsureApplication();

// Runs the event loop until done() holds or max_rounds rounds have passed;
// each round waits for at least one event. Returns done().
bool PumpEventsUntil(const std::function<bool()>& done, int max_rounds = 200);

// Runs exactly `rounds` rounds of the event loop.
void PumpEvents(int rounds);

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return master_ >= 0; }
    QString slavePath() const { return slave_path_; }
    int master() const { return master_; }

    void WriteMaster(const QByteArray& bytes);
    // Reads until `count` bytes have come or the line stays silent.
    QByteArray ReadMaster(int count);
    void CloseMaster();

private:
    int master_ = -1;
    QString slave_path_;
};

// Port 2 on the pseudo-terminal, set up as the console sets up its port.
inline void SetUpConsolePort(SerialControl& port, const QString& device)
{
    port.setCommPort(2);
    port.setDeviceOverride(device);
    port.setSettings("9600,N,8,1");
    port.setHandshaking(0);
    port.setInputLen(1);
    port.setRThreshold(1);
    port.setDTREnable(false);
    port.setRTSEnable(false);
}

}  // namespace telk::testing
