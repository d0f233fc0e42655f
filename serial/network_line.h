// A line across the network on QTcpSocket: socket:// as raw TCP and
// rfc2217:// through the Telnet COM port session. The same operations as the
// local port's: open, read what waits, write, close, lost with a reason, and
// for rfc2217:// whether the line settings took. Only ever connects out.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "line_outcome.h"
#include "line_url.h"
#include "rfc2217_session.h"

namespace telk {

// Where a network line's opening or life ended, and why: facts that the
// programs word (command_line/line_texts.h).
using NetworkLineFailure = NetworkFailure;

class NetworkLine : public QObject {
    Q_OBJECT
public:
    enum class State : std::uint8_t { kClosed, kConnecting, kOpen, kLost, kFailed };
    using Failure = NetworkLineFailure;

    struct Options {
        // The whole of connecting, refused attempts tried again included: a
        // server that serves one client at a time refuses while it frees its
        // port from the previous one.
        std::chrono::milliseconds connect_timeout{5000};
        std::chrono::milliseconds connect_retry_interval{200};
        rfc2217::SessionConfig session;
        // Received bytes held before reading from the network pauses, so that
        // a reader that falls behind slows the server instead of growing memory.
        qint64 receive_limit = 64 * 1024;
        // Bytes the server has not taken before the line counts as lost: a
        // server that stops reading must not grow memory either.
        qint64 send_backlog_limit = 1024 * 1024;
    };

    explicit NetworkLine(QObject* parent = nullptr);
    ~NetworkLine() override;

    // Starts connecting and returns at once; Ready() or OpenFailed()
    // follows. False, with failure(), when the URL is refused or the
    // line is not closed.
    bool Open(const QString& url, const Options& options);
    bool Open(const QString& url) { return Open(url, Options{}); }
    // For programs without an event loop of their own at this point: waits
    // up to the connect timeout for the connection and then up to the
    // session's answer timeout for the COM port option, until ReadyForData(),
    // without running any other event. A server that answers nothing in
    // time is used all the same (SettingsWarning() says so). False, with
    // failure(), when the line could not be had.
    bool WaitUntilReady();
    // Closing a closed line does nothing; nothing is signalled afterwards.
    void Close();

    State state() const { return state_; }
    bool IsOpen() const { return state_ == State::kOpen; }
    std::optional<LineUrl> url() const { return url_; }

    qint64 BytesWaiting() const;
    // Up to max_bytes of what waits, all of it for 0.
    QByteArray Read(qint64 max_bytes = 0);
    // False when the line is not open or the bytes could not be handed on.
    bool Write(const QByteArray& bytes);

    // Why the last open failed or the line was lost.
    const Failure& failure() const { return failure_; }

    // Open, and for rfc2217:// the COM port option answered (or given up
    // on), so that data written now follows the line settings on the wire
    // instead of going out at the server's speed before them.
    bool ReadyForData() const;

    // For rfc2217:// only; a socket:// line runs at the server's settings.
    bool SettingsSettled() const;
    // Empty when every line setting was confirmed or the line is socket://.
    QString SettingsWarning() const;

signals:
    // ReadyForData() became true; once per opening.
    void Ready();
    void OpenFailed();
    void ReadyRead();
    void Lost();
    // The settings negotiation settled, or an answer changed after it had.
    void SettingsReported();

private:
    void HandleConnected();
    void HandleSocketError(QAbstractSocket::SocketError error);
    void HandleDisconnected();
    void HandleConnectTimeout();
    void Attempt();
    // The connect deadline's time left, never negative.
    std::chrono::milliseconds ConnectTimeLeft() const;
    void HandleDeadline();
    // Decodes what the socket holds while there is room; true when data came.
    bool Pull();
    void PullAndNotify();
    void FlushSession();
    void ArmDeadline();
    void ReportSettingsIfChanged();
    void AnnounceReadyIfSo();
    void Fail(Failure failure);
    void Lose(Failure failure);
    // Ends the connection in state and tells it with announce, once the
    // socket has left its own signal.
    void End(State state, Failure failure, void (NetworkLine::*announce)());
    void Refuse(Failure failure, const QString& url);
    bool Telnet() const { return session_ != nullptr; }
    // Which step a connection that ends now ends in.
    Failure::Step OpenStep() const;
    QString Address() const;

    QTcpSocket socket_;
    QTimer connect_timer_;
    QTimer deadline_timer_;
    QTimer retry_timer_;
    std::chrono::steady_clock::time_point connect_until_{};
    // The system's reason when an attempt was refused, for a connect
    // deadline that passes after it.
    QString refused_reason_;
    State state_ = State::kClosed;
    std::optional<LineUrl> url_;
    Options options_;
    std::unique_ptr<rfc2217::Rfc2217Session> session_;
    QByteArray received_;
    Failure failure_;
    std::uint64_t reported_version_ = 0;
    bool reported_once_ = false;
    bool ready_announced_ = false;
    // Distinguishes a queued notification from a line closed and reopened
    // before it ran.
    std::uint64_t generation_ = 0;
};

}  // namespace telk
