// Fuzzes the encode, decode round trip: a packet built from the input must
// encode within the frame limit, with zeros only as delimiters, and decode
// back to itself, also when the raw input precedes it on the line as noise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kFieldBytes = 7;
    if (size < kFieldBytes) {
        return 0;
    }
    telk::Packet packet;
    packet.destination = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    packet.source = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    packet.edm = (data[4] & 1) != 0 ? telk::kEdmCrc16 : telk::kEdmNone;
    packet.ack = data[5];
    packet.cmd = data[6];
    packet.count = static_cast<std::uint16_t>(std::min(size - kFieldBytes, telk::kMaxDataBytes));
    std::copy_n(data + kFieldBytes, packet.count, packet.data.begin());

    std::array<std::uint8_t, telk::kMaxFrameBytes> frame{};
    const std::size_t length = telk::EncodeFrame(packet, frame);
    Require(length >= 2 && length <= telk::kMaxLineFrameBytes);
    Require(frame[0] == telk::kDelimiter && frame[length - 1] == telk::kDelimiter);
    Require(std::count(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length), 0) == 2);

    telk::Decoder decoder;
    decoder.FeedChunk(std::span(data, size), [](const telk::Packet&) {});
    bool decoded = false;
    for (std::size_t index = 0; index < length; ++index) {
        decoded = decoder.Feed(frame[index]);
    }
    Require(decoded && decoder.packet() == packet);
    return 0;
}
