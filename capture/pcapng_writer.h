// Capture files that Wireshark opens: pcapng with one interface of the first
// user link type, one Enhanced Packet Block per frame as it was on the line.
// Plain C++ on bytes and time stamps, so that the console, telk-dump and the
// extcap program write the same file. The format is described in
// docs/wireshark.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "output_stream.h"

namespace telk::capture {

// LINKTYPE_USER0: Wireshark's dissector for it is packaging/wireshark/telk.lua.
inline constexpr std::uint16_t kLinkTypeUser0 = 147;
// Longer runs of rejected bytes are split into packets of this size; no frame
// comes near it.
inline constexpr std::uint32_t kSnapLength = 65535;

// Microseconds since 1970-01-01 UTC, the resolution the interface declares.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

enum class Direction : std::uint8_t { kInbound, kOutbound };

// Why received bytes belong to no valid frame: the framing scanner's reasons.
enum class Rejection : std::uint8_t {
    kBadCheck,
    kBadLength,
    kOutsideFrame,
    kBadStuffing,
    kBadEdm,
    kIncomplete,
    kNdbAboveLimit,
};

struct CaptureHeader {
    std::string application;  // shb_userappl, e.g. "telk-dump 1.0"; empty: none
    std::string device;       // if_name, e.g. "/dev/ttyUSB0"
    std::string description;  // if_description, e.g. "T.E.L.K line on /dev/ttyUSB0, 9600 8N1"
};

// Whole blocks, little-endian, as they go into the file.
std::vector<std::uint8_t> SectionHeaderBlock(std::string_view application);
std::vector<std::uint8_t> InterfaceDescriptionBlock(std::string_view device, std::string_view description);
// One packet of at most kSnapLength bytes. A rejection adds a comment naming
// it (and, for a bad check, the CRC-error flag); rejected bytes are inbound.
// A note, when given, is one more comment (who sent it on a shared line).
std::vector<std::uint8_t> EnhancedPacketBlock(Timestamp time, std::span<const std::uint8_t> bytes, Direction direction,
                                              std::optional<Rejection> rejection = {}, std::string_view note = {});

enum class WriteOutcome : std::uint8_t {
    kWritten,
    kFailed,        // the first failure after a success (or at the start): report it
    kFailedAgain,  // still failing; already reported, nothing to say
};

// Writes one capture file through an OutputStream: each block reaches the
// file whole or not at all, so a writer killed at any moment, a full disk
// or a reader that stopped leaves a file that opens with whole blocks only,
// and nothing waits on the reader. A FIFO's new reader gets the header
// first.
class PcapngWriter {
public:
    // Creates (or empties) the file; nothing is written until Start.
    static std::optional<PcapngWriter> Create(const std::string& path, CaptureHeader header, std::error_code& error);
    // Takes over an open descriptor (standard output, a fifo) and closes it.
    PcapngWriter(int descriptor, CaptureHeader header);
    PcapngWriter(OutputStream stream, CaptureHeader header);

    // The section header and the interface: a valid file with no packets.
    // Packets written before the header went out write it first.
    WriteOutcome Start();
    WriteOutcome WriteFrame(Timestamp time, std::span<const std::uint8_t> frame, Direction direction,
                            std::string_view note = {});
    // Split into packets of kSnapLength bytes when longer.
    WriteOutcome WriteRejected(Timestamp time, std::span<const std::uint8_t> bytes, Rejection rejection);
    // Hands on what a slow reader left waiting; notices a reader that left.
    void Pump()
    {
        stream_.Pump();
        stream_.CheckReader();
    }
    bool Drain(std::chrono::milliseconds patience) { return stream_.Drain(patience); }

    // The system's reason for the last failure, and in the operator's words.
    std::error_code last_error() const { return stream_.LastError(); }
    const std::string& failure() const { return stream_.Failure(); }
    bool reader_gone() const { return stream_.ReaderGone(); }
    // Packets were lost to the file itself, not to a slow or absent reader.
    bool write_failed() const { return stream_.WriteFailed(); }
    std::uint64_t packets_written() const { return packets_written_; }
    // Packets given to the writer that are not in the file.
    std::uint64_t packets_lost() const { return packets_lost_; }

private:
    WriteOutcome WritePacket(const std::vector<std::uint8_t>& block);
    bool WriteBlock(std::span<const std::uint8_t> block);
    bool WriteHeaderIfDue();
    WriteOutcome Report(bool written);

    OutputStream stream_;
    CaptureHeader header_;
    bool header_written_ = false;
    bool failing_ = false;
    std::uint64_t packets_written_ = 0;
    std::uint64_t packets_lost_ = 0;
};

}  // namespace telk::capture
