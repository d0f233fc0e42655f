// The C entry points of libtelk.so, each a thin wrapper around the one
// Station of the library.
#include "telk_api.h"

#include <span>
#include <utility>

#include "global_station.h"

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

}  // namespace

Station& GlobalStation() { return global_station; }

void ReplaceGlobalStation(Station::Clock clock) { global_station = Station(std::move(clock)); }

}  // namespace telk

extern "C" {

int16_t DLLVersion(void) { return static_cast<int16_t>(telk::kVersionMajor | (telk::kVersionMinor << 8)); }

int16_t SetMyAddress(int16_t address)
{
    telk::GlobalStation().SetAddress(static_cast<uint16_t>(address));
    return 1;
}

int16_t SendData(const TxRequest* request)
{
    return request != nullptr && telk::GlobalStation().Send(*request) ? 1 : 0;
}

int16_t GetTXPacket(TxFrame* frame) { return frame != nullptr && telk::GlobalStation().TakeFrame(*frame) ? 1 : 0; }

int16_t RXByteIn(int16_t value)
{
    return telk::GlobalStation().ReceiveByte(static_cast<uint8_t>(value & 0xFF)) ? 1 : 0;
}

int16_t RXBytesIn(const uint8_t* bytes, int16_t count)
{
    if (bytes == nullptr || count < 1) {
        return 0;
    }
    const std::size_t taken =
        telk::GlobalStation().ReceiveChunk(std::span<const uint8_t>(bytes, static_cast<std::size_t>(count)));
    return static_cast<int16_t>(taken);
}

int16_t GetRXData(PacketRecord* packet)
{
    return packet != nullptr && telk::GlobalStation().TakeReceived(*packet) ? 1 : 0;
}

int16_t GetSPYData(PacketRecord* packet)
{
    return packet != nullptr && telk::GlobalStation().TakeMonitored(*packet) ? 1 : 0;
}

int16_t GetRXDataBatch(PacketRecord* packets, int16_t capacity)
{
    return telk::TakeBatch(packets, capacity,
                           [](PacketRecord& record) { return telk::GlobalStation().TakeReceived(record); });
}

int16_t GetSPYDataBatch(PacketRecord* packets, int16_t capacity)
{
    return telk::TakeBatch(packets, capacity,
                           [](PacketRecord& record) { return telk::GlobalStation().TakeMonitored(record); });
}

int16_t GetStatistics(LinkStatistics* statistics)
{
    if (statistics == nullptr) {
        return 0;
    }
    *statistics = telk::GlobalStation().Statistics();
    return 1;
}

}  // extern "C"
