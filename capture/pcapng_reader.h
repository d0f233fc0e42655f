// Reads pcapng captures of a T.E.L.K line (the files telk-dump -w, the
// console and Wireshark write): every Enhanced Packet Block of an interface
// of our link type, with its time and direction. Little-endian sections
// only; blocks of other kinds are passed over. Takes the file as it arrives,
// in any chunking, and holds one block at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "time_stamp.h"

namespace telk::capture {

struct CapturedPacket {
    WallMicros time = 0;
    std::vector<std::uint8_t> bytes;
    bool outbound = false;
};

// The largest block read: a packet of the snap length with room for options.
inline constexpr std::size_t kMaxCaptureBlockBytes = 1U << 20;

class PcapngReader {
public:
    enum class Step {
        kPacket,    // packet() holds the next packet
        kNeedMore,  // no whole block yet: Append more, or End
        kDone,      // the file ended after a whole block
        kError,     // error() says why; nothing after it is read
    };

    void Append(std::span<const std::uint8_t> bytes);
    void End() { ended_ = true; }
    Step Next();
    const CapturedPacket& packet() const { return packet_; }
    // "the file ends inside a block at byte 1234", ...
    const std::string& error() const { return error_; }

private:
    struct Interface {
        bool ours = false;
        std::uint16_t link_type = 0;
        // Time stamp units per second as a power: 10^-exponent, or 2^-exponent when binary.
        std::uint8_t exponent = 6;
        bool binary = false;
    };
    Step Fail(std::string reason);
    Step ReadBlock(std::uint32_t type, std::span<const std::uint8_t> body);
    Step ReadSection(std::span<const std::uint8_t> body);
    Step ReadInterface(std::span<const std::uint8_t> body);
    Step ReadPacket(std::span<const std::uint8_t> body);
    WallMicros Micros(const Interface& interface, std::uint64_t stamp) const;

    std::vector<std::uint8_t> pending_;
    std::size_t start_ = 0;     // where the next block begins in pending_
    std::uint64_t offset_ = 0;  // of pending_[start_] in the file
    bool ended_ = false;
    bool failed_ = false;
    bool in_section_ = false;
    std::vector<Interface> interfaces_;
    CapturedPacket packet_;
    std::string error_;
};

}  // namespace telk::capture
