// A packet library that passes every call on to the real one and counts what
// crosses it, so that load tests and benchmarks see each byte the console
// hands over and each packet it takes out.
#pragma once

#include <cstdint>
#include <functional>

#include "telk_binding.h"

namespace telk::testing {

class CountingLibrary : public PacketLibrary {
public:
    explicit CountingLibrary(PacketLibrary& real) : real_(real) {}

    std::int16_t DLLVersion() override { return real_.DLLVersion(); }
    std::int16_t SetMyAddress(std::int16_t address) override { return real_.SetMyAddress(address); }
    std::int16_t SendData(TxRequest& request) override { return real_.SendData(request); }
    std::int16_t GetTXPacket(TxFrame& frame) override
    {
        const std::int16_t got = real_.GetTXPacket(frame);
        if (got != 0) {
            ++frames_out;
            last_frame_length = frame.Length;
        }
        return got;
    }
    std::int16_t RXByteIn(std::int16_t value) override
    {
        ++bytes_in;
        return real_.RXByteIn(value);
    }
    std::int16_t GetRXData(PacketRecord& packet) override
    {
        const std::int16_t got = real_.GetRXData(packet);
        if (got != 0) {
            ++received;
            if (on_received) on_received(packet);
        }
        return got;
    }
    std::int16_t GetSPYData(PacketRecord& packet) override
    {
        const std::int16_t got = real_.GetSPYData(packet);
        if (got != 0) ++monitored;
        return got;
    }
    std::int16_t GetStatistics(LinkStatistics& statistics) override { return real_.GetStatistics(statistics); }

    // Empties the receive and monitor queues that an earlier user of the
    // same loaded library may have left behind.
    void Drain()
    {
        PacketRecord packet{};
        while (real_.GetRXData(packet) != 0) {}
        while (real_.GetSPYData(packet) != 0) {}
    }

    std::uint64_t bytes_in = 0;
    std::uint64_t frames_out = 0;
    int last_frame_length = 0;
    std::uint64_t received = 0;
    std::uint64_t monitored = 0;
    std::function<void(const PacketRecord&)> on_received;

private:
    PacketLibrary& real_;
};

}  // namespace telk::testing
