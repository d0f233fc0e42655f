// One tool's session on the line: the packet library bound from the
// program's folder, the demo's node, the serial port opened as the console
// opens it, the receive feed with the console's back-pressure, and the frame
// writer. A raw-byte tap beside the library sorts every received byte into
// frames and rejected chunks (the library itself only hands out decoded
// packets) and pairs each frame with the packet the library decoded.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "demo_node.h"
#include "line_settings.h"
#include "dump_format.h"
#include "line_capture.h"
#include "line_keeper.h"
#include "packet_library.h"
#include "receive_feed.h"
#include "serial_control.h"
#include "termination_notifier.h"
#include "tool_options.h"
#include "transmit_pump.h"

namespace telk::tools {

class LineSession : public QObject, public FrameWriterHost, public capture::LineObserver {
    Q_OBJECT
public:
    // program names the tool in messages on standard error.
    LineSession(std::string program, TerminationNotifier& termination);
    ~LineSession() override;

    // Binds the library, starts the demo's node and opens the line. The
    // reason, for standard error, when the tool cannot go on. With
    // --reconnect a line that cannot be opened yet is tried every second.
    std::optional<std::string> Start(const LineOptions& options);
    // Only binds the library (Start does it too), for work before the line.
    std::optional<std::string> BindLibrary();

    // The library behind the tap, which sees every call.
    PacketLibrary& Library();
    // The library itself, for bytes that do not come from the line.
    PacketLibrary& DirectLibrary() { return *library_; }
    bool LineOpen() const { return port_.PortOpen(); }
    // Why the line went, as the line tells it ("Port 2 lost: …").
    std::string LostText() const;
    // Why a frame did not go out whole: the line's loss, or a line that is
    // still open but took no more bytes.
    std::string UnsentReason() const;
    // The device the line is on, as opened (the demo's pseudo-terminal).
    std::string DevicePath() const { return port_.DevicePath().toStdString(); }
    // Called for every chunk seen, received or written, in line order.
    void OnEvent(std::function<void(const capture::LineEvent&)> handler) { handler_ = std::move(handler); }
    // Called when the line has gone for good, with the reason.
    void OnLineEnded(std::function<void(const std::string&)> handler) { line_ended_ = std::move(handler); }
    // Called whenever bytes arrive.
    void OnBytes(std::function<void()> handler) { bytes_ = std::move(handler); }

    // Runs the event loop until done() holds, the deadline (milliseconds
    // from now) passes, a termination signal comes or the line ends. True
    // when done() held.
    bool RunUntil(const std::function<bool()>& done, std::optional<int> deadline_ms = std::nullopt);
    bool Ending() const { return signals_.Received() != 0 || line_ended_for_good_; }

    // Writes every frame the library holds; the outcome of the last one.
    std::optional<FrameOutcome> WriteQueuedFrames();
    // Writes bytes as they are, as one frame would be written.
    FrameOutcome WriteBytes(const std::vector<std::uint8_t>& bytes);

    // Reports the bytes of a frame still arriving, at the end of a session.
    void FlushReceived();

    // FrameWriterHost.
    void SetTxTimerEnabled(bool) override {}
    void YieldToEvents() override;
    bool ProgramEnding() const override { return Ending(); }
    bool PortOpen() const override { return port_.PortOpen(); }
    bool OutputByte(std::uint8_t byte) override;
    void FrameWritten(const FrameOutcome& outcome) override { last_outcome_ = outcome; }

private:
    // capture::LineObserver: what the tap saw, queued in line order.
    void Received(capture::Chunk chunk) override;
    void Transmitted(std::span<const std::uint8_t> frame) override;

    void HandleComm();
    void Drain();
    void TellLineOutcome(const LineOutcome& outcome);
    void Queue(capture::LineEvent event);

    std::string program_;
    TerminationNotifier& signals_;
    DemoNode node_;
    SerialControl port_;
    std::unique_ptr<PacketLibrary> library_;
    std::unique_ptr<capture::LibraryTap> tap_;
    ReceiveFeed feed_;
    TxFrame frame_{};
    // Taken from next_pending_ on; a vector keeps its room, where a deque of
    // records this large allocated one block for each.
    std::vector<capture::LineEvent> pending_;
    std::size_t next_pending_ = 0;
    std::function<void(const capture::LineEvent&)> handler_;
    std::function<void(const std::string&)> line_ended_;
    std::function<void()> bytes_;
    std::optional<FrameOutcome> last_outcome_;
    QString settings_ = QString::fromLatin1(kStationLineSettings);
    LineKeeper keeper_{port_, [this] { OpenStationLine(port_, settings_); }};
    bool line_ended_for_good_ = false;
    bool draining_ = false;
};

}  // namespace telk::tools
