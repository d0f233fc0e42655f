// The network line: the connection's life on QTcpSocket, with the rfc2217
// session fed from it and its deadlines on a timer.
#include "network_line.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

namespace telk {

namespace {

std::span<const std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

constexpr qint64 kReadChunk = 16 * 1024;

std::chrono::milliseconds MillisecondsUntil(std::chrono::steady_clock::time_point until)
{
    return std::max(std::chrono::milliseconds{0},
                    std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
}

}  // namespace

NetworkLine::NetworkLine(QObject* parent) : QObject(parent)
{
    connect_timer_.setSingleShot(true);
    deadline_timer_.setSingleShot(true);
    retry_timer_.setSingleShot(true);
    connect(&socket_, &QTcpSocket::connected, this, [this] { HandleConnected(); });
    connect(&socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { HandleSocketError(error); });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] { HandleDisconnected(); });
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        if (state_ != State::kOpen) return;
        if (!Telnet()) {
            emit ReadyRead();
            return;
        }
        PullAndNotify();
    });
    connect(&connect_timer_, &QTimer::timeout, this, [this] { HandleConnectTimeout(); });
    connect(&deadline_timer_, &QTimer::timeout, this, [this] { HandleDeadline(); });
    connect(&retry_timer_, &QTimer::timeout, this, [this] { Attempt(); });
}

NetworkLine::~NetworkLine()
{
    socket_.disconnect(this);
    socket_.abort();
}

bool NetworkLine::Open(const QString& url, const Options& options)
{
    if (state_ == State::kConnecting || state_ == State::kOpen) {
        Refuse({Failure::Step::kUrl, Failure::Cause::kAlreadyOpen, {}, {}, 0}, url);
        return false;
    }
    const LineUrlParse parsed = ParseLineUrl(url.toStdString());
    if (!parsed.url) {
        Refuse({Failure::Step::kUrl, Failure::Cause::kMalformedUrl, parsed.refusal, {}, 0},
               url);
        state_ = State::kFailed;
        return false;
    }
    ++generation_;
    url_ = parsed.url;
    options_ = options;
    session_.reset();
    received_.clear();
    failure_ = {};
    refused_reason_.clear();
    reported_once_ = false;
    ready_announced_ = false;
    state_ = State::kConnecting;
    connect_until_ = std::chrono::steady_clock::now() + options_.connect_timeout;
    connect_timer_.start(options_.connect_timeout);
    Attempt();
    return true;
}

void NetworkLine::Attempt()
{
    if (state_ != State::kConnecting) return;
    retry_timer_.stop();
    if (ConnectTimeLeft() <= std::chrono::milliseconds{0}) {
        HandleConnectTimeout();
        return;
    }
    socket_.abort();
    socket_.setReadBufferSize(options_.receive_limit);
    socket_.connectToHost(QString::fromStdString(url_->host), url_->port);
}

std::chrono::milliseconds NetworkLine::ConnectTimeLeft() const { return MillisecondsUntil(connect_until_); }

void NetworkLine::Refuse(Failure failure, const QString& url)
{
    failure_ = std::move(failure);
    failure_.url = url.toStdString();
    failure_.address = Address().toStdString();
}

void NetworkLine::Close()
{
    ++generation_;
    connect_timer_.stop();
    deadline_timer_.stop();
    retry_timer_.stop();
    socket_.abort();
    session_.reset();
    received_.clear();
    state_ = State::kClosed;
}

// Like the local port's: nothing is read from a line once it is lost.
qint64 NetworkLine::BytesWaiting() const
{
    if (state_ != State::kOpen) return 0;
    return Telnet() ? received_.size() : socket_.bytesAvailable();
}

QByteArray NetworkLine::Read(qint64 max_bytes)
{
    if (state_ != State::kOpen) return {};
    if (!Telnet()) return max_bytes == 0 ? socket_.readAll() : socket_.read(max_bytes);
    const qint64 count = max_bytes == 0 ? received_.size() : std::min(max_bytes, qint64{received_.size()});
    QByteArray taken = received_.left(count);
    received_.remove(0, count);
    // Room was made: take in what the socket held back, and tell the reader
    // later, not from inside its own read.
    if (Pull()) {
        QMetaObject::invokeMethod(
            this,
            [this, generation = generation_] {
                if (generation == generation_ && !received_.isEmpty()) emit ReadyRead();
            },
            Qt::QueuedConnection);
    }
    return taken;
}

bool NetworkLine::Write(const QByteArray& bytes)
{
    if (state_ != State::kOpen) return false;
    if (Telnet()) {
        session_->SendData(Bytes(bytes));
        FlushSession();
        return state_ == State::kOpen;
    }
    const qint64 taken = socket_.write(bytes);
    socket_.flush();
    if (socket_.bytesToWrite() > options_.send_backlog_limit) {
        Lose({OpenStep(), Failure::Cause::kServerNotReading, {}, {}, socket_.bytesToWrite()});
        return false;
    }
    return taken == bytes.size();
}

bool NetworkLine::WaitUntilReady()
{
    using std::chrono::milliseconds;
    while (state_ == State::kConnecting) {
        const milliseconds left = ConnectTimeLeft();
        if (left <= milliseconds{0}) {
            HandleConnectTimeout();
            break;
        }
        if (retry_timer_.isActive()) {
            std::this_thread::sleep_for(std::min(left, milliseconds{retry_timer_.remainingTime()}));
            Attempt();
            continue;
        }
        // A refusal comes back at once and arms the retry; a timeout leaves
        // the socket unconnected and the deadline passed.
        if (!socket_.waitForConnected(static_cast<int>(left.count())) && state_ == State::kConnecting &&
            !retry_timer_.isActive()) {
            HandleConnectTimeout();
        }
    }
    // Once connected the session's own deadlines bound the wait: each
    // unanswered option is given up on at its deadline.
    while (state_ == State::kOpen && !ReadyForData()) {
        const auto deadline = session_->NextDeadline();
        if (!deadline) break;
        if (!socket_.waitForReadyRead(static_cast<int>(MillisecondsUntil(*deadline).count())) &&
            state_ == State::kOpen) {
            HandleDeadline();
        }
    }
    return state_ == State::kOpen && ReadyForData();
}

bool NetworkLine::ReadyForData() const
{
    return state_ == State::kOpen && (!Telnet() || session_->Report().com_port != rfc2217::Negotiation::kPending);
}

bool NetworkLine::SettingsSettled() const { return !Telnet() || session_->Settled(); }

QString NetworkLine::SettingsWarning() const
{
    if (!Telnet() || !session_->Settled()) return {};
    return QString::fromStdString(rfc2217::SettingsWarning(session_->Report()));
}

void NetworkLine::HandleConnected()
{
    if (state_ != State::kConnecting) return;
    connect_timer_.stop();
    retry_timer_.stop();
    state_ = State::kOpen;
    // Frames are small and should leave at once.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (url_->scheme == LineScheme::kRfc2217) {
        session_ = std::make_unique<rfc2217::Rfc2217Session>(options_.session);
        session_->Start(std::chrono::steady_clock::now());
        FlushSession();
        ArmDeadline();
    }
    if (state_ == State::kOpen && !Telnet()) AnnounceReadyIfSo();
    // Bytes may have come with the connection.
    if (state_ == State::kOpen && socket_.bytesAvailable() > 0) {
        if (Telnet()) {
            PullAndNotify();
        } else {
            emit ReadyRead();
        }
    }
}

void NetworkLine::HandleSocketError(QAbstractSocket::SocketError error)
{
    // A blocking wait that ran out: the connection itself is as it was.
    if (error == QAbstractSocket::SocketTimeoutError) return;
    if (state_ == State::kConnecting) {
        // Tried again until the connect deadline, which then tells it.
        if (error == QAbstractSocket::ConnectionRefusedError) {
            refused_reason_ = socket_.errorString();
            retry_timer_.start(std::min(options_.connect_retry_interval, ConnectTimeLeft()));
            return;
        }
        Fail({Failure::Step::kConnect, Failure::Cause::kSystem, socket_.errorString().toStdString(), {}, 0});
        return;
    }
    if (state_ != State::kOpen) return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        Lose({OpenStep(), Failure::Cause::kServerClosed, {}, {}, 0});
    } else {
        Lose({OpenStep(), Failure::Cause::kSystem, socket_.errorString().toStdString(), {}, 0});
    }
}

void NetworkLine::HandleDisconnected()
{
    if (state_ == State::kOpen) Lose({OpenStep(), Failure::Cause::kServerClosed, {}, {}, 0});
}

void NetworkLine::HandleConnectTimeout()
{
    if (state_ != State::kConnecting) return;
    // Refused before: the system's reason, not a silence.
    if (!refused_reason_.isEmpty()) {
        Fail({Failure::Step::kConnect, Failure::Cause::kSystem, refused_reason_.toStdString(), {}, 0});
        return;
    }
    Fail({Failure::Step::kConnect, Failure::Cause::kNoAnswer, {}, options_.connect_timeout, 0});
}

NetworkLine::Failure::Step NetworkLine::OpenStep() const
{
    return ReadyForData() ? Failure::Step::kOpen : Failure::Step::kNegotiate;
}

void NetworkLine::HandleDeadline()
{
    if (!Telnet() || state_ != State::kOpen) return;
    session_->Expire(std::chrono::steady_clock::now());
    FlushSession();
    if (state_ != State::kOpen) return;
    ArmDeadline();
    AnnounceReadyIfSo();
    ReportSettingsIfChanged();
}

bool NetworkLine::Pull()
{
    bool data_came = false;
    while (state_ == State::kOpen && received_.size() < options_.receive_limit && socket_.bytesAvailable() > 0) {
        const QByteArray chunk = socket_.read(std::min(kReadChunk, options_.receive_limit - received_.size()));
        if (chunk.isEmpty()) break;
        session_->Receive(Bytes(chunk), std::chrono::steady_clock::now());
        const std::vector<std::uint8_t> data = session_->TakeData();
        if (!data.empty()) {
            received_.append(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
            data_came = true;
        }
        FlushSession();
    }
    if (state_ == State::kOpen) {
        ArmDeadline();
        AnnounceReadyIfSo();
        ReportSettingsIfChanged();
    }
    return data_came;
}

void NetworkLine::PullAndNotify()
{
    const std::uint64_t generation = generation_;
    if (Pull() && generation == generation_) emit ReadyRead();
}

void NetworkLine::FlushSession()
{
    const std::vector<std::uint8_t> outgoing = session_->TakeOutgoing();
    if (outgoing.empty() || state_ != State::kOpen) return;
    socket_.write(reinterpret_cast<const char*>(outgoing.data()), static_cast<qint64>(outgoing.size()));
    socket_.flush();
    if (socket_.bytesToWrite() > options_.send_backlog_limit) {
        Lose({OpenStep(), Failure::Cause::kServerNotReading, {}, {}, socket_.bytesToWrite()});
    }
}

void NetworkLine::ArmDeadline()
{
    const auto deadline = session_->NextDeadline();
    if (!deadline) {
        deadline_timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    deadline_timer_.start(std::max(wait, std::chrono::milliseconds{0}));
}

void NetworkLine::ReportSettingsIfChanged()
{
    if (!session_->Settled()) return;
    if (reported_once_ && session_->ReportVersion() == reported_version_) return;
    reported_once_ = true;
    reported_version_ = session_->ReportVersion();
    emit SettingsReported();
}

void NetworkLine::AnnounceReadyIfSo()
{
    if (ready_announced_ || !ReadyForData()) return;
    ready_announced_ = true;
    emit Ready();
}

void NetworkLine::Fail(Failure failure)
{
    connect_timer_.stop();
    retry_timer_.stop();
    End(State::kFailed, std::move(failure), &NetworkLine::OpenFailed);
}

void NetworkLine::Lose(Failure failure)
{
    deadline_timer_.stop();
    End(State::kLost, std::move(failure), &NetworkLine::Lost);
}

void NetworkLine::End(State state, Failure failure, void (NetworkLine::*announce)())
{
    state_ = state;
    failure_ = std::move(failure);
    failure_.address = Address().toStdString();
    // The socket is still inside its own signal; abort it afterwards.
    QMetaObject::invokeMethod(
        this,
        [this, announce, generation = generation_] {
            if (generation != generation_) return;
            socket_.abort();
            emit(this->*announce)();
        },
        Qt::QueuedConnection);
}

QString NetworkLine::Address() const { return url_ ? QString::fromStdString(LineAddress(*url_)) : QString(); }

}  // namespace telk
