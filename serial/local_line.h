// The local device on QSerialPort: what may be opened as a line (a serial
// device or the far end of a pseudo-terminal), its lock file, and the
// detection of a device that has gone away.
#pragma once

#include <QObject>
#include <QSerialPort>

#include "line.h"

namespace telk {

class LocalLine : public QObject, public Line {
    Q_OBJECT
public:
    explicit LocalLine(LineListener& listener);
    ~LocalLine() override;

    LineRefusal Open(const QString& path, const LineRequest& request, bool in_background) override;
    void Close() override;
    bool Busy() const override { return port_.isOpen(); }
    bool IsOpen() const override { return port_.isOpen() && !lost_; }
    qint64 BytesWaiting() const override { return port_.bytesAvailable(); }
    QByteArray Read(qint64 max_bytes) override;
    bool Write(const QByteArray& bytes) override;
    void ApplyLineSettings(const LineRequest& request) override;
    void ApplyHandshaking(const LineRequest& request) override;
    void ApplyModemLines(const LineRequest& request) override;
    std::optional<termios> DeviceSettings() const override;
    ModemLineRequests ModemLinesRequested() const override { return requested_; }
    QString SettingsWarning() const override { return {}; }

private:
    void HandlePortError(QSerialPort::SerialPortError error);

    LineListener& listener_;
    QSerialPort port_;
    QString path_;
    ModemLineRequests requested_;
    bool lost_ = false;
    bool in_output_ = false;
};

}  // namespace telk
