// The eight entry points the console uses as one C++ interface, so that the serial link and
// the window run against the loaded library or a test's scripted one alike, and the chunk
// call the line tools hand runs of bytes to.
#pragma once

#include <cstdint>

#include "telk_records.h"

namespace telk {

class PacketLibrary {
public:
    virtual ~PacketLibrary() = default;
    virtual std::int16_t DLLVersion() = 0;
    virtual std::int16_t SetMyAddress(std::int16_t address) = 0;
    virtual std::int16_t SendData(TxRequest& request) = 0;
    virtual std::int16_t GetTXPacket(TxFrame& frame) = 0;
    virtual std::int16_t RXByteIn(std::int16_t value) = 0;
    // As RXBytesIn of telk_api.h: how many of count bytes it took. A
    // library that only takes bytes one at a time takes none, and the
    // caller hands them to RXByteIn instead.
    virtual std::int16_t RXBytesIn(const std::uint8_t* /*bytes*/, std::int16_t /*count*/) { return 0; }
    virtual std::int16_t GetRXData(PacketRecord& packet) = 0;
    virtual std::int16_t GetSPYData(PacketRecord& packet) = 0;
    virtual std::int16_t GetStatistics(LinkStatistics& statistics) = 0;
};

}  // namespace telk
