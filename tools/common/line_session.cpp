// The tools' session on the line.
#include "line_session.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

#include "line_settings.h"
#include "serial_receive.h"
#include "telk_binding.h"
#include "tool_clock.h"
#include "line_texts.h"
#include "tool_line_texts.h"

namespace telk::tools {

void LineSession::Received(capture::Chunk chunk)
{
    Queue(capture::LineEvent{ToolClockNow(), chunk.kind, std::move(chunk.bytes), std::nullopt, false});
}

void LineSession::Transmitted(std::span<const std::uint8_t> frame)
{
    capture::LineEvent event;
    event.time = ToolClockNow();
    event.transmitted = true;
    event.bytes.assign(frame.begin(), frame.end());
    Queue(std::move(event));
}

LineSession::LineSession(std::string program, TerminationNotifier& termination)
    : program_(std::move(program)), signals_(termination)
{
    keeper_.OnOutcome([this](const LineOutcome& outcome) { TellLineOutcome(outcome); });
}

LineSession::~LineSession()
{
    port_.disconnect(this);
    port_.setPortOpen(false);
}

PacketLibrary& LineSession::Library() { return *tap_; }

std::string LineSession::LostText() const { return PortLostText(port_.CommPort(), port_.PortLoss()); }

std::string LineSession::UnsentReason() const { return LineOpen() ? "the line took no more bytes" : LostText(); }

std::optional<std::string> LineSession::BindLibrary()
{
    if (library_) return std::nullopt;
    library_ = MakeLoadedLibrary(LibraryFolders(ExecutableDirectory()));
    tap_ = std::make_unique<capture::LibraryTap>(*library_, *this);
    try {
        library_->DLLVersion();
    } catch (const NumberedError& error) {
        tap_.reset();
        library_.reset();
        return error.what();
    }
    return std::nullopt;
}

std::optional<std::string> LineSession::Start(const LineOptions& options)
{
    keeper_.SetReconnect(options.reconnect);
    if (!options.settings.empty()) settings_ = QString::fromStdString(options.settings);
    if (auto failure = BindLibrary()) return failure;
    std::string device = options.device;
    if (options.demo) {
        if (MissingForDemo(options.demo_avr) != DemoMissing::kNothing) {
            return DemoNodeMissingText(options.demo_avr, ExecutableDirectory());
        }
        std::string error;
        const QStringList node_arguments = options.demo_listens ? ListeningNodeArguments(options.demo_avr) : QStringList();
        device = node_.Start(DemoNodeProgram(options.demo_avr), error, node_arguments);
        if (device.empty()) return error;
    }
    if (!device.empty()) port_.SetDeviceOverride(QString::fromStdString(device));
    // All waiting bytes at once: the feed hands them over one by one.
    port_.setInputLen(0);
    port_.setRThreshold(1);
    connect(&port_, &SerialControl::OnComm, this, [this] { HandleComm(); });
    const bool no_device_named = options.device.empty() && !options.demo;
    LineOutcome outcome;
    try {
        outcome = keeper_.Open();
    } catch (const NumberedError& error) {
        return no_device_named ? error.what() + std::string(" (") + kNoDeviceHint + ")" : std::string(error.what());
    }
    if (outcome.kind != LineOutcome::Kind::kRefused) return std::nullopt;
    std::string reason = LineRefusalText(outcome.refusal);
    if (no_device_named) reason += " (" + std::string(kNoDeviceHint) + ")";
    if (!outcome.retrying) return reason;
    std::fprintf(stderr, "%s: %s; retrying every second\n", program_.c_str(), reason.c_str());
    keeper_.StartRetrying();
    return std::nullopt;
}

bool LineSession::RunUntil(const std::function<bool()>& done, std::optional<int> deadline_ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    if (deadline_ms) wake.start(*deadline_ms > 0 ? *deadline_ms : 0);
    while (!done()) {
        if (Ending()) return false;
        if (deadline_ms && elapsed.elapsed() >= *deadline_ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void LineSession::Queue(capture::LineEvent event) { pending_.push_back(std::move(event)); }

void LineSession::HandleComm()
{
    // What an rfc2217:// server runs the line at, when it is not what was
    // asked: said once, and the tool goes on.
    if (port_.CommEvent() == kCommEventLineSettings) {
        const QString warning = port_.LineSettingsWarning();
        if (!warning.isEmpty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), warning.toUtf8().constData());
        return;
    }
    const std::uint64_t fed_before = tap_->BytesFed();
    LibraryQueueRoom& room = feed_.Room();
    if (Serial_OnComm(port_, *tap_, feed_) == ReceiveOutcome::kPortLost) {
        // The rest of a frame in progress went with the line.
        FlushReceived();
        TellLineOutcome(keeper_.Lost());
        return;
    }
    // The feed stops when the library's queues are full; emptying them
    // makes room for the bytes that wait in the port.
    for (;;) {
        const bool stopped_for_room = !room.ReceivedFrameFits();
        Drain();
        if (!stopped_for_room || Ending()) break;
        feed_.FeedWaiting(port_, *tap_);
    }
    if (tap_->BytesFed() != fed_before && bytes_) bytes_();
}

void LineSession::Drain()
{
    if (draining_) return;
    draining_ = true;
    LibraryQueueRoom& room = feed_.Room();
    PacketRecord packet{};
    // Frames for this station are seen on the monitor as well.
    while (library_->GetRXData(packet) != 0) {
    }
    room.ReceiveQueueEmptied();
    while (next_pending_ < pending_.size()) {
        capture::LineEvent event = std::move(pending_[next_pending_++]);
        // Each frame received valid or handed out put one packet on the
        // monitor queue, in the same order.
        if (event.kind == capture::ChunkKind::kFrame && library_->GetSPYData(packet) != 0) {
            room.TakeMonitorEntry();
            event.packet = packet;
        }
        if (handler_) handler_(event);
    }
    pending_.clear();
    next_pending_ = 0;
    room.MonitorQueueEmptied();
    draining_ = false;
}

void LineSession::FlushReceived()
{
    if (tap_) tap_->Flush();
    Drain();
}

void LineSession::TellLineOutcome(const LineOutcome& outcome)
{
    switch (outcome.kind) {
    case LineOutcome::Kind::kLost:
        if (outcome.retrying) {
            std::fprintf(stderr, "%s: %s; retrying every second\n", program_.c_str(), PortLostText(port_.CommPort(), port_.PortLoss()).c_str());
            return;
        }
        line_ended_for_good_ = true;
        if (line_ended_) line_ended_(PortLostText(port_.CommPort(), port_.PortLoss()));
        return;
    case LineOutcome::Kind::kStillRefused:
        if (outcome.new_reason) {
            std::fprintf(stderr, "%s: %s; retrying every second\n", program_.c_str(),
                         LineRefusalText(outcome.refusal).c_str());
        }
        return;
    case LineOutcome::Kind::kReconnected:
        std::fprintf(stderr, "%s: %s\n", program_.c_str(),
                     PortReconnectedText(port_.CommPort(), outcome.device, outcome.shown).c_str());
        return;
    case LineOutcome::Kind::kNone:
    case LineOutcome::Kind::kOpened:
    case LineOutcome::Kind::kConnecting:
    case LineOutcome::Kind::kRefused:
        return;
    }
}

std::optional<FrameOutcome> LineSession::WriteQueuedFrames()
{
    last_outcome_.reset();
    // The pump stops while the monitor queue is full: its copies are taken
    // before it is asked for the next frame.
    do {
        Drain();
        TxTimer_Timer(*tap_, frame_, *this, feed_.Room());
    } while (!Ending() && !feed_.Room().TransmittedFrameFits());
    Drain();
    return last_outcome_;
}

FrameOutcome LineSession::WriteBytes(const std::vector<std::uint8_t>& bytes)
{
    TxFrame frame{};
    const std::size_t length = std::min<std::size_t>(bytes.size(), TELK_MAX_FRAME_BYTES);
    frame.Length = static_cast<std::int16_t>(length);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), frame.Data);
    return TransmittData(frame, *this);
}

void LineSession::YieldToEvents() { QCoreApplication::processEvents(); }

bool LineSession::OutputByte(std::uint8_t byte) { return port_.Output(QByteArray(1, static_cast<char>(byte))); }

}  // namespace telk::tools
