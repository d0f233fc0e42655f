// The console's serial-port control: the operations start-up, the receive
// handler and the frame writer use, under their own names, on QSerialPort
// for a local device and on the network line for rfc2217:// and socket://.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QSocketNotifier>

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace telk {

// Event codes reported by CommEvent().
inline constexpr std::int16_t kCommEventReceive = 2;
inline constexpr std::int16_t kCommEventPortLost = 1009;  // read error or end of file
// A network line opened in the background: connected and ready, or not
// (lastOpenFailure() says why).
inline constexpr std::int16_t kCommEventConnected = 1101;
inline constexpr std::int16_t kCommEventConnectFailed = 1102;
// An rfc2217:// server answered the line settings (lineSettingsWarning()).
inline constexpr std::int16_t kCommEventLineSettings = 1103;

// True for a path straight into /dev/pts: the system hands a freed number to
// the next pseudo-terminal opened by anyone, so reopening the same name
// would reach some other program's terminal. A link to a pseudo-terminal is
// the name its owner keeps.
bool NamesAPseudoTerminalNumber(const QString& path);

class SerialControl : public QObject {
    Q_OBJECT
public:
    explicit SerialControl(QObject* parent = nullptr);
    ~SerialControl() override;

    // Port N is /dev/ttyS(N-1) unless a device path has been mapped to it.
    void setCommPort(std::int16_t port);
    std::int16_t CommPort() const;
    // A path, or a network line as rfc2217://HOST:PORT or socket://HOST:PORT.
    void setDeviceOverride(const QString& path);
    QString devicePath() const;
    bool NetworkDevice() const;

    // "baud,parity,data,stop", e.g. "9600,N,8,1". Throws NumberedError
    // (kErrorInvalidSetting) for a malformed text; the old settings stay.
    // A network line takes the settings, handshaking and modem lines when it
    // opens (rfc2217:// sends them to the server; socket:// cannot).
    void setSettings(const QString& settings);
    QString Settings() const;

    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both (run as RTS/CTS).
    void setHandshaking(std::int32_t mode);
    void setInputLen(std::int16_t length);       // 0 = all waiting bytes
    void setRThreshold(std::int16_t threshold);  // 0 = no receive notifications
    void setDTREnable(bool enable);
    void setRTSEnable(bool enable);

    // Opening throws NumberedError(kErrorDeviceUnavailable) with the device
    // path and the system's reason when the device cannot be opened, or is
    // neither a serial line nor the far end of a pseudo-terminal. Opening
    // an open port and closing a closed one do nothing. Choosing another port
    // or device while open throws NumberedError(kErrorInvalidSetting).
    //
    // A network line has no lock file; its failures (a bad URL, a refused or
    // timed-out connection, a name that does not resolve) throw the same
    // error with the system's reason. By default opening one waits, without
    // running other events, until it is connected and the COM port option is
    // answered (at most a few seconds). With setOpenInBackground(true) it
    // returns at once instead and OnComm follows with kCommEventConnected or
    // kCommEventConnectFailed; meanwhile PortConnecting() holds.
    void setPortOpen(bool open);
    void setOpenInBackground(bool background);
    bool PortConnecting() const;
    // False from the moment a loss is detected, and while connecting.
    bool PortOpen() const;
    // The reason of the last failed open, for the message box's details.
    QString lastOpenFailure() const;
    // When the device vanishes (hang-up, read error, end of file) the control
    // closes itself so that nothing spins, then raises OnComm once with
    // CommEvent() == kCommEventPortLost; this says what happened.
    QString portLostReason() const;

    // The terminal settings of the open device as the system holds them,
    // nothing while closed.
    std::optional<termios> DeviceSettings() const;
    // What an rfc2217:// server runs the line at when that is not what was
    // asked, or that it refused the COM port option; empty when the server
    // confirmed the settings, before it answered, and for socket:// and
    // local devices. kCommEventLineSettings tells when it is known.
    QString lineSettingsWarning() const;
    // The modem line states asked of the device since it was last opened,
    // nothing for a line not asked. A pseudo-terminal has no modem lines, so
    // the requests are what can be known of them.
    struct ModemLineRequests {
        std::optional<bool> dtr;
        std::optional<bool> rts;
    };
    ModemLineRequests ModemLinesRequested() const;

    std::int16_t CommEvent() const;
    int InBufferCount() const;
    // Takes up to InputLen waiting bytes (all when InputLen is 0).
    QByteArray Input();
    // Hands the bytes to the port and pushes them to the device at once.
    // False when the port is closed or lost or the write failed; bytes that
    // find the device's queue full wait in the port's queue and count as taken.
    bool Output(const QByteArray& bytes);

signals:
    void OnComm();

private:
    void HandleReadyRead();
    void HandlePortError(QSerialPort::SerialPortError error);
    void FinishPortLost();
    void ApplyLineSettings(const QString& settings);
    void ApplyHandshaking();
    void ApplyModemLines();
    bool Active() const;
    void OpenNetworkLine(const QString& url);
    void ConnectNetworkSignals();
    void NetworkReady();
    void NetworkOpenFailed(const QString& reason);
    void NetworkReadyRead();
    void NetworkLost(const QString& reason);
    void NetworkSettingsReported();
    void Notify(std::int16_t event);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace telk
