// socket:// and rfc2217:// behind the line interface: the network line
// (network_line.h) opened with the settings as the COM port session's, its
// readiness and losses told to the listener in the order a local device
// tells them.
#pragma once

#include <QObject>

#include "line.h"
#include "network_line.h"

namespace telk {

class RemoteLine : public QObject, public Line {
    Q_OBJECT
public:
    explicit RemoteLine(LineListener& listener);
    ~RemoteLine() override;

    LineRefusal Open(const QString& url, const LineRequest& request, bool in_background) override;
    void Close() override;
    bool Busy() const override;
    bool IsOpen() const override { return phase_ == Phase::kReady && network_.IsOpen(); }
    qint64 BytesWaiting() const override { return network_.BytesWaiting(); }
    QByteArray Read(qint64 max_bytes) override { return network_.Read(max_bytes); }
    bool Write(const QByteArray& bytes) override { return network_.Write(bytes); }
    // The settings go to the server when the line opens, not after.
    void ApplyLineSettings(const LineRequest&) override {}
    void ApplyHandshaking(const LineRequest&) override {}
    void ApplyModemLines(const LineRequest&) override {}
    std::optional<termios> DeviceSettings() const override { return std::nullopt; }
    ModemLineRequests ModemLinesRequested() const override { return requested_; }
    QString SettingsWarning() const override { return network_.SettingsWarning(); }

    NetworkLine& Network() { return network_; }

private:
    void BecomeReady(bool announce);
    void ConnectFailed();
    LineRefusal Refusal(const NetworkFailure& failure) const;

    LineListener& listener_;
    NetworkLine network_;
    QString url_;
    ModemLineRequests requested_;
    enum class Phase {
        kIdle,
        // Inside a waiting open: the line's signals are the wait's business.
        kWaiting,
        // Between the start of an opening in the background and its outcome.
        kConnecting,
        // Connected and ready for data.
        kReady,
    };
    Phase phase_ = Phase::kIdle;
    // The server answered before readiness: told once ready.
    bool settings_report_pending_ = false;
};

}  // namespace telk
