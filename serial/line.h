// The one interface behind SerialControl: a line of some kind (the local
// device, socket://, rfc2217://), opened with the settings asked for, read,
// written and closed, telling its listener what happens to it. MakeLine
// picks the kind from the device string, the local device being the default.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "line_outcome.h"

namespace telk {

// The line as SerialControl's settings describe it.
struct LineRequest {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits data = QSerialPort::Data8;
    QSerialPort::StopBits stop = QSerialPort::OneStop;
    std::int32_t handshaking = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
    bool dtr = false;
    bool rts = false;
    // The settings as given, for messages.
    QString text = QStringLiteral("9600,N,8,1");
};

// The modem line states asked of the device since it was last opened,
// nothing for a line not asked.
struct ModemLineRequests {
    std::optional<bool> dtr;
    std::optional<bool> rts;
};

// What a line tells; called from the event loop unless said otherwise.
class LineListener {
public:
    virtual ~LineListener() = default;
    // Bytes arrived; the listener asks how many wait.
    virtual void LineReadyRead() = 0;
    // The line has gone. May come from inside a read or write of the line,
    // so the listener closes it only later, from the event loop.
    virtual void LineLost(const LineLoss& loss) = 0;
    // A line opening in the background is ready for data now; the
    // announcement follows from the event loop.
    virtual void LineReady() = 0;
    virtual void LineConnected() = 0;
    virtual void LineConnectFailed(const LineRefusal& refusal) = 0;
    // The far end answered the line settings.
    virtual void LineSettingsReported() = 0;
};

class Line {
public:
    virtual ~Line() = default;

    // Opens the line at path with request. Without in_background, returns
    // once it is open or refused; with it, a line that must connect returns
    // at once and tells LineReady or LineConnectFailed later. The refusal,
    // or nothing. Throws NumberedError(kErrorInvalidSetting) when the device
    // will not take the settings; the line is closed again then.
    virtual LineRefusal Open(const QString& path, const LineRequest& request, bool in_background) = 0;
    // Closing a closed line does nothing; nothing is told afterwards.
    virtual void Close() = 0;
    // Open or connecting: the device may not be changed.
    virtual bool Busy() const = 0;
    virtual bool IsOpen() const = 0;

    // With once on, bytes arriving are told once until a Read takes what
    // waits, and stay in the device meanwhile: for a listener that reads
    // only on its own tick. Off, as by default, each arrival is told. Lines
    // that read as bytes come may ignore it.
    virtual void SetArrivalToldOnce(bool /*once*/) {}

    virtual qint64 BytesWaiting() const = 0;
    // Up to max_bytes of what waits, all of it for 0.
    virtual QByteArray Read(qint64 max_bytes) = 0;
    // False when the bytes could not all be handed on, or the line went.
    virtual bool Write(const QByteArray& bytes) = 0;

    // Changes of the request while open. A line that takes its settings
    // only when it opens ignores them. Throw NumberedError(kErrorInvalidSetting)
    // when the device refuses.
    virtual void ApplyLineSettings(const LineRequest& request) = 0;
    virtual void ApplyHandshaking(const LineRequest& request) = 0;
    virtual void ApplyModemLines(const LineRequest& request) = 0;

    virtual std::optional<termios> DeviceSettings() const = 0;
    virtual ModemLineRequests ModemLinesRequested() const = 0;
    // What the far end runs the line at when that is not what was asked.
    virtual QString SettingsWarning() const = 0;
};

// The line for a device string: rfc2217:// and socket:// reach a server on
// the network, anything else is a local device.
std::unique_ptr<Line> MakeLine(const QString& path, LineListener& listener);

}  // namespace telk
