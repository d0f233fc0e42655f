// Fuzzes the byte input: any line bytes through the Station and the Decoder.
// Checks the record bounds, that chunked and byte-wise decoding agree, that
// every decoded packet encodes and decodes back to itself, and that the
// byte counters add up; and that the codec's reason for a chunk (ChunkFault)
// calls it valid exactly when the decoder takes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec.h"
#include "station.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void CheckRecord(const PacketRecord& record)
{
    Require(record.NDB >= 0 && record.NDB <= static_cast<int>(telk::kMaxDataBytes));
    for (std::size_t index = static_cast<std::size_t>(record.NDB); index < telk::kMaxDataBytes; ++index) {
        Require(record.DB[index] == 0);
    }
}

void CheckReencodes(const telk::Packet& packet)
{
    std::array<std::uint8_t, telk::kMaxFrameBytes> frame{};
    const std::size_t length = telk::EncodeFrame(packet, frame);
    Require(length > 0 && length <= telk::kMaxLineFrameBytes);
    telk::Decoder decoder;
    bool decoded = false;
    for (std::size_t index = 0; index < length; ++index) {
        decoded = decoder.Feed(frame[index]);
    }
    Require(decoded && decoder.packet() == packet);
}

void CheckChunkFault(std::span<const std::uint8_t> input)
{
    const telk::FrameFault fault = telk::ChunkFault(input);
    if (input.size() < 2 || input.front() != telk::kDelimiter || input.back() != telk::kDelimiter) {
        return;
    }
    for (std::size_t index = 1; index + 1 < input.size(); ++index) {
        if (input[index] == telk::kDelimiter) return;
    }
    telk::Decoder decoder;
    bool valid = false;
    for (const std::uint8_t byte : input) valid = decoder.Feed(byte);
    Require(valid == (fault == telk::FrameFault::kNone));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    CheckChunkFault(input);
    telk::Station station([] { return 1.5; });
    station.SetAddress(size > 0 ? input[0] : 0);
    telk::Decoder byte_decoder;
    std::vector<telk::Packet> byte_packets;
    PacketRecord record{};
    for (const std::uint8_t byte : input) {
        station.ReceiveByte(byte);
        if (byte_decoder.Feed(byte)) {
            byte_packets.push_back(byte_decoder.packet());
            CheckReencodes(byte_decoder.packet());
        }
        while (station.TakeReceived(record)) {
            CheckRecord(record);
        }
        while (station.TakeMonitored(record)) {
            CheckRecord(record);
        }
    }

    // Chunk sizes taken from the input itself.
    telk::Decoder chunk_decoder;
    std::vector<telk::Packet> chunk_packets;
    std::size_t at = 0;
    std::size_t step = 0;
    while (at < size) {
        const std::size_t chunk = 1 + input[step++ % size] % 97;
        const std::size_t take = chunk < size - at ? chunk : size - at;
        chunk_decoder.FeedChunk(input.subspan(at, take),
                                [&](const telk::Packet& packet) { chunk_packets.push_back(packet); });
        at += take;
    }
    Require(chunk_packets == byte_packets);
    const telk::DecoderCounters bytes = byte_decoder.counters();
    const telk::DecoderCounters chunks = chunk_decoder.counters();
    Require(bytes.bytes_total == size && chunks.bytes_total == size);
    Require(bytes.bytes_accepted == chunks.bytes_accepted && bytes.bytes_rejected == chunks.bytes_rejected);
    Require(bytes.frames_valid == chunks.frames_valid && bytes.frames_rejected == chunks.frames_rejected);
    Require(bytes.bytes_accepted + bytes.bytes_rejected <= bytes.bytes_total);

    const LinkStatistics statistics = station.Statistics();
    Require(statistics.TotalPackets == static_cast<std::int32_t>(bytes.frames_valid));
    return 0;
}
