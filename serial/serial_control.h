// The console's serial-port control: the operations start-up, the receive
// handler and the frame writer use, under their own names, over one line
// (line.h) of the kind the device names, in one state: closed, connecting,
// open or lost.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "line.h"

namespace telk {

// Event codes reported by CommEvent().
inline constexpr std::int16_t kCommEventReceive = 2;
inline constexpr std::int16_t kCommEventPortLost = 1009;  // read error or end of file
// A network line opened in the background: connected and ready, or not
// (LastOpenFailure() says why).
inline constexpr std::int16_t kCommEventConnected = 1101;
inline constexpr std::int16_t kCommEventConnectFailed = 1102;
// An rfc2217:// server answered the line settings (LineSettingsWarning()).
inline constexpr std::int16_t kCommEventLineSettings = 1103;

// True for a path straight into /dev/pts: the system hands a freed number to
// the next pseudo-terminal opened by anyone, so reopening the same name
// would reach some other program's terminal. A link to a pseudo-terminal is
// the name its owner keeps.
bool NamesAPseudoTerminalNumber(const QString& path);

// The facts of a refusal in one line, for an error's text: the network
// line's own account, or the path and what stood in the way.
std::string LineRefusalSummary(const LineRefusal& refusal);

class SerialControl : public QObject, private LineListener {
    Q_OBJECT
public:
    enum class LineState { kClosed, kConnecting, kOpen, kLost };
    using LineFactory = std::function<std::unique_ptr<Line>(const QString& path, LineListener& listener)>;

    explicit SerialControl(QObject* parent = nullptr);
    // With the lines make_line makes instead of MakeLine's.
    explicit SerialControl(LineFactory make_line, QObject* parent = nullptr);
    ~SerialControl() override;

    // Port N is /dev/ttyS(N-1) unless a device path has been mapped to it.
    void setCommPort(std::int16_t port);
    std::int16_t CommPort() const;
    // A path, or a network line as rfc2217://HOST:PORT or socket://HOST:PORT.
    void SetDeviceOverride(const QString& path);
    QString DevicePath() const;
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
    // For a program that takes received bytes only on its own tick: bytes
    // arriving raise ReceiveWaiting() instead of OnComm, once until
    // DeliverHeldReceive() raises the receive notification they hold back
    // (when the threshold is met). Other events are raised at once.
    void SetReceiveHeldForTick(bool held);
    void DeliverHeldReceive();
    void setDTREnable(bool enable);
    void setRTSEnable(bool enable);

    // Opening throws NumberedError(kErrorDeviceUnavailable) with the
    // refusal's summary when the device cannot be opened, or is neither a
    // serial line nor the far end of a pseudo-terminal; LastOpenRefusal()
    // holds its facts for the program to word. Opening an open port and
    // closing a closed one do nothing. Choosing another port or device while
    // open throws NumberedError(kErrorInvalidSetting).
    //
    // A network line has no lock file; its failures (a bad URL, a refused or
    // timed-out connection, a name that does not resolve) throw the same
    // error with the network line's account. By default opening one waits, without
    // running other events, until it is connected and the COM port option is
    // answered (at most a few seconds). With SetOpenInBackground(true) it
    // returns at once instead and OnComm follows with kCommEventConnected or
    // kCommEventConnectFailed; meanwhile PortConnecting() holds.
    void setPortOpen(bool open);
    void SetOpenInBackground(bool background);
    bool PortConnecting() const;
    // False from the moment a loss is detected, and while connecting.
    bool PortOpen() const;
    // Lost from the loss until the port is closed on purpose.
    LineState State() const { return state_; }
    // The last failed open, none after a successful one; and its summary.
    const LineRefusal& LastOpenRefusal() const { return last_refusal_; }
    QString LastOpenFailure() const;
    // When the device vanishes (hang-up, read error, end of file) the control
    // closes itself so that nothing spins, then raises OnComm once with
    // CommEvent() == kCommEventPortLost; this says what happened, for the
    // programs to word (command_line/line_texts.h).
    const LineLoss& PortLoss() const { return loss_; }

    // The terminal settings of the open device as the system holds them,
    // nothing while closed.
    std::optional<termios> DeviceSettings() const;
    // What an rfc2217:// server runs the line at when that is not what was
    // asked, or that it refused the COM port option; empty when the server
    // confirmed the settings, before it answered, and for socket:// and
    // local devices. kCommEventLineSettings tells when it is known.
    QString LineSettingsWarning() const;
    // The modem line states asked of the device since it was last opened,
    // nothing for a line not asked. A pseudo-terminal has no modem lines, so
    // the requests are what can be known of them.
    using ModemLineRequests = telk::ModemLineRequests;
    ModemLineRequests ModemLinesRequested() const;

    std::int16_t CommEvent() const;
    int InBufferCount() const;
    // Takes up to InputLen waiting bytes (all when InputLen is 0).
    QByteArray Input();
    // As Input(), without a copy: the bytes stay valid until the next
    // Input, InputView or closing of the port.
    QByteArrayView InputView();
    // Hands the bytes to the port and pushes them to the device at once.
    // False when the port is closed or lost or the write failed; bytes that
    // find the device's queue full wait in the port's queue and count as taken.
    bool Output(const QByteArray& bytes);

signals:
    void OnComm();
    // With receive held for the tick: bytes wait for DeliverHeldReceive().
    void ReceiveWaiting();

private:
    // LineListener.
    void LineReadyRead() override;
    void LineLost(const LineLoss& loss) override;
    void LineReady() override;
    void LineConnected() override;
    void LineConnectFailed(const LineRefusal& refusal) override;
    void LineSettingsReported() override;

    [[noreturn]] void Refuse(const LineRefusal& refusal);
    void FinishPortLost();
    bool Busy() const { return line_ && line_->Busy(); }
    void Notify(std::int16_t event);
    qsizetype ReceivedLeft() const { return received_.size() - received_next_; }
    void ForgetReceived();
    // Takes what waits into received_, so that the line tells of the next
    // arrival again.
    void TakeWaiting();
    bool ThresholdMet() const { return ReceivedLeft() + line_->BytesWaiting() >= receive_threshold_; }

    LineFactory make_line_;
    std::unique_ptr<Line> line_;
    QString line_path_;
    LineState state_ = LineState::kClosed;
    std::int16_t comm_port_ = 1;
    QString device_override_;
    LineRequest request_;
    std::int16_t input_len_ = 0;
    // What the line had waiting when the last of the previous reading was
    // taken: read in one go, served InputLen bytes at a time.
    QByteArray received_;
    qsizetype received_next_ = 0;
    std::int16_t receive_threshold_ = 0;
    bool hold_receive_ = false;
    bool receive_held_ = false;
    bool open_in_background_ = false;
    std::int16_t comm_event_ = 0;
    LineRefusal last_refusal_;
    LineLoss loss_;
};

}  // namespace telk
