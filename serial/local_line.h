// The local device on a descriptor of its own: what may be opened as a line
// (a serial device or the far end of a pseudo-terminal), its lock file and
// flock(), the terminal settings, output the device could not take yet, and
// the detection of a device that has gone away. The read notifier is off
// from the moment it fires until a read finds the device empty; a listener
// told of each arrival has the bytes read into arrived_ as they come, one
// told only once (SetArrivalToldOnce) finds them left in the device, so
// that between two reads the line wakes the program at most once. An
// arrival costs one read: a terminal gives all it holds to one read with
// room enough, so a short read means the device is empty.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <termios.h>

#include <memory>

#include "device_lock.h"
#include "line.h"

namespace telk {

class LocalLine : public QObject, public Line {
    Q_OBJECT
public:
    explicit LocalLine(LineListener& listener);
    ~LocalLine() override;

    LineRefusal Open(const QString& path, const LineRequest& request, bool in_background) override;
    void Close() override;
    bool Busy() const override { return descriptor_ >= 0; }
    bool IsOpen() const override { return descriptor_ >= 0 && !lost_; }
    void SetArrivalToldOnce(bool once) override { arrival_told_once_ = once; }
    qint64 BytesWaiting() const override;
    QByteArray Read(qint64 max_bytes) override;
    bool Write(const QByteArray& bytes) override;
    void ApplyLineSettings(const LineRequest& request) override;
    void ApplyHandshaking(const LineRequest& request) override;
    void ApplyModemLines(const LineRequest& request) override;
    std::optional<termios> DeviceSettings() const override;
    ModemLineRequests ModemLinesRequested() const override { return requested_; }
    QString SettingsWarning() const override { return {}; }

private:
    void Readable();
    void Writable();
    // Hands on as much of what waits as the device takes; false when the
    // line went meanwhile.
    bool PushPendingOutput();
    void Lose(int system_error);
    void WatchForInput() const;
    // Reads what the device has into arrived_; false when the line went.
    bool ReadDevice(QByteArray& into, qint64 max_bytes);

    LineListener& listener_;
    int descriptor_ = -1;
    std::unique_ptr<pty::DeviceLock> lock_;
    std::unique_ptr<QSocketNotifier> read_notifier_;
    std::unique_ptr<QSocketNotifier> write_notifier_;
    // What the device did not take yet, from pending_next_ on.
    QByteArray arrived_;
    bool arrival_told_once_ = false;
    QByteArray pending_;
    qsizetype pending_next_ = 0;
    // The settings the device had before, put back when it is closed.
    termios restored_{};
    QString path_;
    std::int32_t handshaking_ = 0;
    ModemLineRequests requested_;
    bool lost_ = false;
};

}  // namespace telk
