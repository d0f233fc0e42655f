// The pcapng reader: block framing, the section's byte order, interfaces'
// link type and time resolution, and the packets; see pcapng_reader.h.
#include "pcapng_reader.h"

#include <algorithm>
#include <cstring>

#include "pcapng_format.h"
#include "pcapng_writer.h"

namespace telk::capture {
namespace {

using namespace pcapng;

// Splits a growing byte buffer into pcapng blocks and turns them into packets. Append adds raw
// bytes and Next takes whole blocks from the front, passing each body to ReadBlock, which hands it
// to the reader for its type. A section header must come first and empties the interface table.
// Interface descriptions then fill that table, and each packet block looks up its link type and
// time resolution there by index. Sections and interfaces only change this shared state, so Next
// keeps looping until it has a packet, an error, or no whole block left.
constexpr std::uint32_t kByteOrderSwapped = 0x4D3C2B1A;
// Type, length and the length again after the body.
constexpr std::size_t kBlockFrame = 12;

// Puts the value together byte by byte, low byte first, so the host's byte order and the alignment
// of the data do not matter. The caller must have checked that four bytes are there from at.
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Room for a stamp times a million.
__extension__ using Wide = unsigned __int128;

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t Padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// Calls on_option(code, value) for each option; false when one runs past the end.
template <typename OnOption>
bool ForEachOption(std::span<const std::uint8_t> options, OnOption&& on_option)
{
    std::size_t at = 0;
    while (at + 4 <= options.size()) {
        const std::uint16_t code = Get16(options, at);
        const std::uint16_t length = Get16(options, at + 2);
        if (code == kEndOfOptions) return true;
        // Only the value itself must fit, not its padding. A last option without padding is
        // accepted, because the next at then lies past the end and stops the loop.
        if (at + 4 + length > options.size()) return false;
        on_option(code, options.subspan(at + 4, length));
        at += 4 + Padded(length);
    }
    // The end marker is optional: running out of bytes is a good end too, and one to three
    // leftover bytes are ignored.
    return true;
}

}  // namespace

void PcapngReader::Append(std::span<const std::uint8_t> bytes)
{
    // Blocks already read are dropped here and not in Next, whose spans point into pending_.
    // offset_ stays as it is, since it counts from the start of the file.
    if (start_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

// Sets the flag that makes later calls of Next return kError, and returns kError itself so that a
// caller can fail in one statement.
PcapngReader::Step PcapngReader::Fail(std::string reason)
{
    failed_ = true;
    error_ = std::move(reason);
    return Step::kError;
}

PcapngReader::Step PcapngReader::Next()
{
    if (failed_) return Step::kError;
    for (;;) {
        const std::span<const std::uint8_t> rest = std::span(pending_).subspan(start_);
        const std::string where = " at byte " + std::to_string(offset_);
        // What can be judged is judged before more is waited for.
        const std::uint32_t type = rest.size() >= 4 ? Get32(rest, 0) : 0;
        if (rest.size() >= 4 && !in_section_ && type != kSectionHeaderType) return Fail("not a pcapng capture");
        // A section's length is read in its byte order, which follows it.
        if (type == kSectionHeaderType && rest.size() < kBlockFrame && !ended_) return Step::kNeedMore;
        if (type == kSectionHeaderType && rest.size() >= kBlockFrame && Get32(rest, 8) == kByteOrderSwapped) {
            return Fail("big-endian captures are not read" + where);
        }
        const std::uint32_t length = rest.size() >= 8 ? Get32(rest, 4) : 0;
        // Checked as soon as the length is known, so a damaged length is refused at once and not
        // waited for. The lower bound also keeps length - 4 and length - kBlockFrame below from
        // wrapping.
        if (rest.size() >= 8 && (length < kBlockFrame || length % 4 != 0 || length > kMaxCaptureBlockBytes)) {
            return Fail("a block has the length " + std::to_string(length) + where);
        }
        if (rest.size() < 8 || length > rest.size() || (type == kSectionHeaderType && rest.size() < kBlockFrame)) {
            if (!ended_) return Step::kNeedMore;
            // An end between blocks is good only once a section header has been read; an empty
            // file is an error.
            if (rest.empty()) return in_section_ ? Step::kDone : Fail("the file holds no pcapng section");
            return Fail("the file ends inside a block" + where);
        }
        if (Get32(rest, length - 4) != length) return Fail("a block's two lengths differ" + where);
        // The block counts as consumed before it is read, so a returned packet is not read twice.
        // rest still points at it because pending_ is unchanged, and where keeps the block's own
        // start for the error text.
        start_ += length;
        offset_ += length;
        const Step step = ReadBlock(type, rest.subspan(8, length - kBlockFrame));
        // From ReadBlock, kNeedMore means the block gave no packet and the loop goes on to the
        // next one.
        if (step != Step::kNeedMore) {
            if (step == Step::kError) error_ += where;
            return step;
        }
    }
}

PcapngReader::Step PcapngReader::ReadBlock(std::uint32_t type, std::span<const std::uint8_t> body)
{
    switch (type) {
    case kSectionHeaderType:
        return ReadSection(body);
    case kInterfaceDescriptionType:
        return ReadInterface(body);
    case kEnhancedPacketType:
        return ReadPacket(body);
    default:
        return Step::kNeedMore;
    }
}

PcapngReader::Step PcapngReader::ReadSection(std::span<const std::uint8_t> body)
{
    // The 16 bytes are the byte-order magic, two version numbers of two bytes each and a section
    // length of eight, which is not used.
    if (body.size() < 16 || Get32(body, 0) != kByteOrderMagic) return Fail("a section header is damaged");
    if (Get16(body, 4) != 1) return Fail("pcapng version " + std::to_string(Get16(body, 4)) + " is not read");
    in_section_ = true;
    // Interfaces are numbered within their section.
    interfaces_.clear();
    return Step::kNeedMore;
}

PcapngReader::Step PcapngReader::ReadInterface(std::span<const std::uint8_t> body)
{
    if (body.size() < 8) return Fail("an interface description is damaged");
    Interface interface;
    interface.link_type = Get16(body, 0);
    // An interface of another link type is still stored, because packets name interfaces by
    // position. Only a packet on it is an error.
    interface.ours = interface.link_type == kLinkTypeUser0;
    const bool whole = ForEachOption(body.subspan(8), [&](std::uint16_t code, std::span<const std::uint8_t> value) {
        if (code == kTimeResolution && value.size() == 1) {
            // The top bit selects powers of two and the other seven hold the exponent: 9 means
            // 10^-9 seconds, 0x8A means 2^-10. Without this option the default of 10^-6 stays.
            interface.binary = (value[0] & 0x80) != 0;
            interface.exponent = value[0] & 0x7F;
        }
    });
    if (!whole) return Fail("an interface description's options are damaged");
    // Keeps the arithmetic in Micros in range: the divisor there is at most 10^12 and the shift at
    // most 63.
    if (interface.exponent > (interface.binary ? 63 : 18)) return Fail("an interface's time resolution is not read");
    interfaces_.push_back(interface);
    return Step::kNeedMore;
}

WallMicros PcapngReader::Micros(const Interface& interface, std::uint64_t stamp) const
{
    const auto wide = static_cast<Wide>(stamp);
    if (interface.binary) return static_cast<WallMicros>((wide * 1000000U) >> interface.exponent);
    Wide scale = 1;
    // Multiplies by ten once for each step between the exponent and 6. Exponent 9 gives 1000 to
    // divide by, exponent 3 gives 1000 to multiply by, and 6 leaves the scale at 1.
    for (int power = std::min<int>(interface.exponent, 6); power < std::max<int>(interface.exponent, 6); ++power) {
        scale *= 10U;
    }
    return static_cast<WallMicros>(interface.exponent <= 6 ? wide * scale : wide / scale);
}

PcapngReader::Step PcapngReader::ReadPacket(std::span<const std::uint8_t> body)
{
    // The fixed part is five 32-bit fields: interface, high and low half of the stamp, captured
    // length and original length. The last is not read.
    if (body.size() < 20) return Fail("a packet block is damaged");
    const std::uint32_t index = Get32(body, 0);
    if (index >= interfaces_.size()) return Fail("a packet names interface " + std::to_string(index) + ", not described");
    const Interface& interface = interfaces_[index];
    if (!interface.ours) {
        return Fail("interface " + std::to_string(index) + " has link type " + std::to_string(interface.link_type) +
                    ", not a T.E.L.K line (" + std::to_string(kLinkTypeUser0) + ")");
    }
    const std::uint64_t stamp = static_cast<std::uint64_t>(Get32(body, 4)) << 32 | Get32(body, 8);
    const std::uint32_t captured = Get32(body, 12);
    // The body length excludes the fixed 20 bytes, so the data with its padding must fit in the
    // rest. This also keeps the subspan for the options within the body.
    if (captured > body.size() - 20 || Padded(captured) > body.size() - 20) return Fail("a packet block is damaged");
    packet_.time = Micros(interface, stamp);
    // The bytes are copied, so the packet outlives the block when Append drops it.
    packet_.bytes.assign(body.begin() + 20, body.begin() + 20 + captured);
    // packet_ is reused, so the direction is reset; a packet without the flags option counts as
    // inbound.
    packet_.outbound = false;
    const bool whole = ForEachOption(body.subspan(20 + Padded(captured)),
                                     [&](std::uint16_t code, std::span<const std::uint8_t> value) {
                                         if (code == kPacketFlags && value.size() == 4) {
                                             packet_.outbound = (Get32(value, 0) & kDirectionMask) == kOutbound;
                                         }
                                     });
    if (!whole) return Fail("a packet block's options are damaged");
    return Step::kPacket;
}

}  // namespace telk::capture
