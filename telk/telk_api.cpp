// The C entry points of libtelk.so: each a thin wrapper around a Station,
// the default one for the calls without a station argument, the caller's
// own for the TelkStation* calls.
#include "telk_api.h"

#include <array>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "global_station.h"

// The handle behind the C type: a Station and nothing else.
struct TelkStation {
    telk::Station station;
};

namespace telk {
namespace {

constexpr std::int16_t kVersionMajor = TELK_VERSION_MAJOR;
constexpr std::int16_t kVersionMinor = TELK_VERSION_MINOR;

// Created when the library is loaded, so statistics count from the load.
Station global_station;

template <typename Take>
int16_t TakeBatch(PacketRecord* packets, int16_t capacity, Take take)
{
    if (packets == nullptr) {
        return 0;
    }
    int16_t moved = 0;
    while (moved < capacity && take(packets[moved])) {
        ++moved;
    }
    return moved;
}

// One body per call, shared by the default station's and a handle's entry.
int16_t SetAddressOn(Station& station, int16_t address)
{
    station.SetAddress(static_cast<uint16_t>(address));
    return 1;
}

int16_t SendOn(Station& station, const TxRequest* request)
{
    return request != nullptr && station.Send(*request) ? 1 : 0;
}

int16_t TakeFrameFrom(Station& station, TxFrame* frame)
{
    return frame != nullptr && station.TakeFrame(*frame) ? 1 : 0;
}

int16_t ByteInto(Station& station, int16_t value)
{
    return station.ReceiveByte(static_cast<uint8_t>(value & 0xFF)) ? 1 : 0;
}

int16_t BytesInto(Station& station, const uint8_t* bytes, int16_t count)
{
    if (bytes == nullptr || count < 1) {
        return 0;
    }
    const std::size_t taken = station.ReceiveChunk(std::span<const uint8_t>(bytes, static_cast<std::size_t>(count)));
    return static_cast<int16_t>(taken);
}

int16_t ReceivedFrom(Station& station, PacketRecord* packet)
{
    return packet != nullptr && station.TakeReceived(*packet) ? 1 : 0;
}

int16_t MonitoredFrom(Station& station, PacketRecord* packet)
{
    return packet != nullptr && station.TakeMonitored(*packet) ? 1 : 0;
}

int16_t ReceivedBatchFrom(Station& station, PacketRecord* packets, int16_t capacity)
{
    return TakeBatch(packets, capacity, [&station](PacketRecord& record) { return station.TakeReceived(record); });
}

int16_t MonitoredBatchFrom(Station& station, PacketRecord* packets, int16_t capacity)
{
    return TakeBatch(packets, capacity, [&station](PacketRecord& record) { return station.TakeMonitored(record); });
}

int16_t StatisticsOf(const Station& station, LinkStatistics* statistics)
{
    if (statistics == nullptr) {
        return 0;
    }
    *statistics = station.Statistics();
    return 1;
}

// A call on a handle: 0 for NULL, else the shared body on its station.
template <typename Call, typename... Arguments>
int16_t OnHandle(TelkStation* handle, Call call, Arguments... arguments)
{
    return handle == nullptr ? 0 : call(handle->station, arguments...);
}

static_assert(TELK_MAX_STUFFED_BYTES == kMaxStuffedBytes);
static_assert(TELK_FRAME_DELIMITER == kDelimiter);

int16_t ChunkResult(FrameFault fault)
{
    switch (fault) {
    case FrameFault::kNone: return TELK_CHUNK_FRAME;
    case FrameFault::kOutsideFrame: return TELK_CHUNK_OUTSIDE_FRAME;
    case FrameFault::kIncomplete: return TELK_CHUNK_INCOMPLETE;
    case FrameFault::kBadLength: return TELK_CHUNK_BAD_LENGTH;
    case FrameFault::kBadStuffing: return TELK_CHUNK_BAD_STUFFING;
    case FrameFault::kNdbAboveLimit: return TELK_CHUNK_NDB_ABOVE_LIMIT;
    case FrameFault::kUnsupportedEdm: return TELK_CHUNK_UNSUPPORTED_EDM;
    case FrameFault::kBadCheck: return TELK_CHUNK_BAD_CHECK;
    }
    return TELK_CHUNK_OUTSIDE_FRAME;
}

int16_t EncodeRecord(const PacketRecord* record, uint8_t* frame, int16_t capacity)
{
    if (record == nullptr || frame == nullptr ||
        !FieldsCanTravel(record->DAD, record->SAD, record->NDB, record->EDM)) {
        return 0;
    }
    Packet packet;
    packet.destination = static_cast<uint16_t>(record->DAD);
    packet.source = static_cast<uint16_t>(record->SAD);
    packet.edm = record->EDM;
    packet.ack = record->ACK;
    packet.cmd = record->CMD;
    packet.count = static_cast<uint16_t>(record->NDB);
    std::memcpy(packet.data.data(), record->DB, packet.count);
    std::array<uint8_t, kMaxFrameBytes> encoded;
    const std::size_t length = EncodeFrame(packet, encoded);
    if (length == 0 || capacity < 0 || length > static_cast<std::size_t>(capacity)) {
        return 0;
    }
    std::memcpy(frame, encoded.data(), length);
    return static_cast<int16_t>(length);
}

int16_t FaultOfChunk(const uint8_t* bytes, int32_t count, PacketRecord* record)
{
    const std::span<const uint8_t> chunk =
        bytes == nullptr || count < 1 ? std::span<const uint8_t>() : std::span(bytes, static_cast<std::size_t>(count));
    const FrameFault fault = ChunkFault(chunk);
    if (fault == FrameFault::kNone && record != nullptr) {
        // The chunk is one whole frame, so a fresh decoder completes it.
        Decoder decoder;
        decoder.FeedChunk(chunk, [record](const Packet& packet) { FillRecord(packet, 0.0, *record); });
    }
    return ChunkResult(fault);
}

}  // namespace

Station& GlobalStation() { return global_station; }

void ReplaceGlobalStation(Station::Clock clock) { global_station = Station(std::move(clock)); }

}  // namespace telk

extern "C" {

int16_t DLLVersion(void) { return static_cast<int16_t>(telk::kVersionMajor | (telk::kVersionMinor << 8)); }

int16_t SetMyAddress(int16_t address) { return telk::SetAddressOn(telk::GlobalStation(), address); }

int16_t SendData(const TxRequest* request) { return telk::SendOn(telk::GlobalStation(), request); }

int16_t GetTXPacket(TxFrame* frame) { return telk::TakeFrameFrom(telk::GlobalStation(), frame); }

int16_t RXByteIn(int16_t value) { return telk::ByteInto(telk::GlobalStation(), value); }

int16_t RXBytesIn(const uint8_t* bytes, int16_t count) { return telk::BytesInto(telk::GlobalStation(), bytes, count); }

int16_t GetRXData(PacketRecord* packet) { return telk::ReceivedFrom(telk::GlobalStation(), packet); }

int16_t GetSPYData(PacketRecord* packet) { return telk::MonitoredFrom(telk::GlobalStation(), packet); }

int16_t GetRXDataBatch(PacketRecord* packets, int16_t capacity)
{
    return telk::ReceivedBatchFrom(telk::GlobalStation(), packets, capacity);
}

int16_t GetSPYDataBatch(PacketRecord* packets, int16_t capacity)
{
    return telk::MonitoredBatchFrom(telk::GlobalStation(), packets, capacity);
}

int16_t GetStatistics(LinkStatistics* statistics) { return telk::StatisticsOf(telk::GlobalStation(), statistics); }

TelkStation* TelkStationCreate(void)
{
    // No exception may leave a C call: a station that cannot be made is NULL.
    try {
        return new TelkStation{};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void TelkStationFree(TelkStation* station) { delete station; }

int16_t TelkStationSetMyAddress(TelkStation* station, int16_t address)
{
    return telk::OnHandle(station, telk::SetAddressOn, address);
}

int16_t TelkStationSendData(TelkStation* station, const TxRequest* request)
{
    return telk::OnHandle(station, telk::SendOn, request);
}

int16_t TelkStationGetTXPacket(TelkStation* station, TxFrame* frame)
{
    return telk::OnHandle(station, telk::TakeFrameFrom, frame);
}

int16_t TelkStationRXByteIn(TelkStation* station, int16_t value) { return telk::OnHandle(station, telk::ByteInto, value); }

int16_t TelkStationRXBytesIn(TelkStation* station, const uint8_t* bytes, int16_t count)
{
    return telk::OnHandle(station, telk::BytesInto, bytes, count);
}

int16_t TelkStationGetRXData(TelkStation* station, PacketRecord* packet)
{
    return telk::OnHandle(station, telk::ReceivedFrom, packet);
}

int16_t TelkStationGetSPYData(TelkStation* station, PacketRecord* packet)
{
    return telk::OnHandle(station, telk::MonitoredFrom, packet);
}

int16_t TelkStationGetRXDataBatch(TelkStation* station, PacketRecord* packets, int16_t capacity)
{
    return telk::OnHandle(station, telk::ReceivedBatchFrom, packets, capacity);
}

int16_t TelkStationGetSPYDataBatch(TelkStation* station, PacketRecord* packets, int16_t capacity)
{
    return telk::OnHandle(station, telk::MonitoredBatchFrom, packets, capacity);
}

int16_t TelkStationGetStatistics(TelkStation* station, LinkStatistics* statistics)
{
    return telk::OnHandle(station, telk::StatisticsOf, statistics);
}

int16_t TelkEncodeFrame(const PacketRecord* packet, uint8_t* frame, int16_t capacity)
{
    return telk::EncodeRecord(packet, frame, capacity);
}

int16_t TelkChunkFault(const uint8_t* bytes, int32_t count, PacketRecord* packet)
{
    return telk::FaultOfChunk(bytes, count, packet);
}

}  // extern "C"
