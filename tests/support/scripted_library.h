// A scripted packet library for tests: records every call in order and hands
// out queued frames, packets and statistics.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "packet_library.h"
#include "telk_errors.h"

namespace telk::testing {

class ScriptedLibrary : public PacketLibrary {
public:
    std::vector<std::string> calls;
    std::vector<TxRequest> sent;
    // Requests SendData turned down, as the library does for a destination
    // outside 0..65535 or a full transmit queue.
    std::vector<TxRequest> refused;
    bool transmit_queue_full = false;
    std::vector<std::int16_t> addresses;
    std::vector<std::int16_t> received_bytes;
    std::deque<TxFrame> frames;
    std::deque<PacketRecord> rx_packets;
    std::deque<PacketRecord> spy_packets;
    LinkStatistics statistics{};
    std::int16_t version = 0x0201;
    // RXByteIn reports a completed frame for this byte value, as the real
    // library does for a frame's closing delimiter.
    std::int16_t frame_end_byte = -1;
    // RXBytesIn takes whole runs, as the real library does for bytes
    // without a delimiter; otherwise it takes none, as a library that only
    // takes bytes one at a time.
    bool takes_runs = false;
    // Thrown from DLLVersion when set, as a missing library would.
    int fail_number = 0;
    std::string fail_description;

    std::int16_t DLLVersion() override
    {
        calls.push_back("DLLVersion");
        if (fail_number != 0) throw NumberedError(fail_number, fail_description);
        return version;
    }
    std::int16_t SetMyAddress(std::int16_t address) override
    {
        calls.push_back("SetMyAddress");
        addresses.push_back(address);
        return 1;
    }
    std::int16_t SendData(TxRequest& request) override
    {
        calls.push_back("SendData");
        if (transmit_queue_full || request.DAD < 0 || request.DAD > 65535) {
            refused.push_back(request);
            return 0;
        }
        sent.push_back(request);
        return 1;
    }
    std::int16_t GetTXPacket(TxFrame& frame) override
    {
        calls.push_back("GetTXPacket");
        return Pop(frames, frame);
    }
    std::int16_t RXByteIn(std::int16_t value) override
    {
        calls.push_back("RXByteIn");
        received_bytes.push_back(value);
        return value == frame_end_byte ? 1 : 0;
    }
    std::int16_t RXBytesIn(const std::uint8_t* bytes, std::int16_t count) override
    {
        if (!takes_runs) return 0;
        calls.push_back("RXBytesIn " + std::to_string(count));
        received_bytes.insert(received_bytes.end(), bytes, bytes + count);
        return count;
    }
    std::int16_t GetRXData(PacketRecord& packet) override
    {
        calls.push_back("GetRXData");
        return Pop(rx_packets, packet);
    }
    std::int16_t GetSPYData(PacketRecord& packet) override
    {
        calls.push_back("GetSPYData");
        return Pop(spy_packets, packet);
    }
    std::int16_t GetStatistics(LinkStatistics& out) override
    {
        calls.push_back("GetStatistics");
        out = statistics;
        return 1;
    }


private:
    template <typename T>
    static std::int16_t Pop(std::deque<T>& queue, T& out)
    {
        if (queue.empty()) return 0;
        out = queue.front();
        queue.pop_front();
        return 1;
    }
};

}  // namespace telk::testing
