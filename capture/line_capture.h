// What a program saw on its line, taken where the packet library sees it: a
// tap in front of the library sorts every received byte into frames and
// rejected chunks and sees every frame handed out for sending, and a
// recorder writes both into a pcapng file. Plain C++, shared by the console
// and the line tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "frame_scanner.h"
#include "packet_library.h"
#include "pcapng_writer.h"
#include "time_stamp.h"

namespace telk::capture {

// The header of a capture of the station's line on device: the interface
// names the device, its description the line ("T.E.L.K line on /dev/ttyS1,
// 9600 8N1").
CaptureHeader LineCaptureHeader(std::string application, const std::string& device,
                                const std::string& settings = "9600 8N1");

// The pcapng reason for a chunk that is no valid frame; nothing for a frame.
std::optional<Rejection> RejectionOf(ChunkKind kind);

class LineObserver {
public:
    virtual ~LineObserver() = default;
    // A chunk of received bytes finished, in line order.
    virtual void Received(Chunk chunk) = 0;
    // A frame the library handed out for the line.
    virtual void Transmitted(std::span<const std::uint8_t> frame) = 0;
};

// Forwards every call to the library, in the order made, and tells the
// observer what went in and came out.
class LibraryTap final : public PacketLibrary {
public:
    LibraryTap(PacketLibrary& library, LineObserver& observer) : library_(library), observer_(observer) {}

    std::int16_t DLLVersion() override { return library_.DLLVersion(); }
    std::int16_t SetMyAddress(std::int16_t address) override { return library_.SetMyAddress(address); }
    std::int16_t SendData(TxRequest& request) override { return library_.SendData(request); }
    std::int16_t GetTXPacket(TxFrame& frame) override;
    std::int16_t RXByteIn(std::int16_t value) override;
    // Only for bytes none of which is a delimiter, as ReceiveFeed hands them
    // over: such a run completes no frame.
    std::int16_t RXBytesIn(const std::uint8_t* bytes, std::int16_t count) override;
    std::int16_t GetRXData(PacketRecord& packet) override { return library_.GetRXData(packet); }
    std::int16_t GetSPYData(PacketRecord& packet) override { return library_.GetSPYData(packet); }
    std::int16_t GetStatistics(LinkStatistics& statistics) override { return library_.GetStatistics(statistics); }

    // Hands the bytes of a frame still arriving to the observer, at the end
    // of a capture or when the line has gone.
    void Flush();
    std::uint64_t BytesFed() const { return bytes_fed_; }

private:
    PacketLibrary& library_;
    LineObserver& observer_;
    FrameScanner scanner_;
    std::uint64_t bytes_fed_ = 0;
};

// Writes what a tap sees into a capture file, time-stamped by clock as it
// happens. A failure is news once, and so is writing working again.
class CaptureRecorder final : public LineObserver {
public:
    enum class News : std::uint8_t { kNone, kFailed, kResumed };

    CaptureRecorder(PcapngWriter writer, std::function<WallMicros()> clock)
        : writer_(std::move(writer)), clock_(std::move(clock))
    {
    }

    // The file's header: a valid capture with no packets yet.
    WriteOutcome Start() { return Note(writer_.Start()); }
    WriteOutcome Record(WallMicros time, ChunkKind kind, std::span<const std::uint8_t> bytes, Direction direction);

    void Received(Chunk chunk) override { Record(clock_(), chunk.kind, chunk.bytes, Direction::kInbound); }
    void Transmitted(std::span<const std::uint8_t> frame) override
    {
        Record(clock_(), ChunkKind::kFrame, frame, Direction::kOutbound);
    }

    // What changed since the last call.
    News TakeNews() { return std::exchange(news_, News::kNone); }
    const PcapngWriter& Writer() const { return writer_; }
    // Hands on what a slow reader left waiting; at the end, waits for it up
    // to patience.
    void Pump() { writer_.Pump(); }
    bool Drain(std::chrono::milliseconds patience) { return writer_.Drain(patience); }

private:
    WriteOutcome Note(WriteOutcome outcome);

    PcapngWriter writer_;
    std::function<WallMicros()> clock_;
    bool failing_ = false;
    News news_ = News::kNone;
};

}  // namespace telk::capture
