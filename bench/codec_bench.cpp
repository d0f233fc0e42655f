// Encode and decode throughput of the packet library through its C entry
// points, in line bytes per second, for 5-byte and 512-byte packets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec.h"
#include "telk_api.h"

namespace {

constexpr std::int16_t kOwnAddress = 1;
constexpr std::int32_t kOtherAddress = 4;
// Fewer frames per pass than the monitor queue holds, so nothing is dropped.
constexpr int kFramesPerPass = 64;

TxRequest MakeRequest(std::int32_t destination, std::int16_t count)
{
    TxRequest request{};
    request.DAD = destination;
    request.NDB = count;
    request.EDM = 4;
    request.ACK = 1;
    request.CMD = 1;
    for (int index = 0; index < count; ++index) {
        request.DB[index] = static_cast<std::uint8_t>(index * 13 + 1);
    }
    return request;
}

void DrainQueues()
{
    static PacketRecord record;
    while (GetRXData(&record) != 0) {}
    while (GetSPYData(&record) != 0) {}
    benchmark::DoNotOptimize(record);
}

// Line bytes of kFramesPerPass frames to destination, made by the library.
std::vector<std::uint8_t> MakeLine(std::int32_t destination, std::int16_t count)
{
    const TxRequest request = MakeRequest(destination, count);
    std::vector<std::uint8_t> line;
    TxFrame frame{};
    for (int index = 0; index < kFramesPerPass; ++index) {
        SendData(&request);
        GetTXPacket(&frame);
        line.insert(line.end(), frame.Data, frame.Data + frame.Length);
    }
    DrainQueues();
    return line;
}

// SendData then GetTXPacket, draining the monitor copies once per pass.
void BM_EncodeThroughEntryPoints(benchmark::State& state)
{
    SetMyAddress(kOwnAddress);
    const TxRequest request = MakeRequest(kOtherAddress, static_cast<std::int16_t>(state.range(0)));
    TxFrame frame{};
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (int index = 0; index < kFramesPerPass; ++index) {
            SendData(&request);
            GetTXPacket(&frame);
            bytes += frame.Length;
        }
        benchmark::DoNotOptimize(frame);
        DrainQueues();
    }
    state.SetBytesProcessed(bytes);
    state.counters["frame_bytes"] = frame.Length;
}
BENCHMARK(BM_EncodeThroughEntryPoints)->Arg(5)->Arg(512);

// RXByteIn for every line byte, then GetRXData and GetSPYData until empty.
// range(1) = 1: frames for this station (both queues), 0: for another one
// (monitor only).
void BM_DecodeThroughRXByteIn(benchmark::State& state)
{
    const bool for_us = state.range(1) != 0;
    const std::vector<std::uint8_t> line =
        MakeLine(for_us ? kOwnAddress : kOtherAddress, static_cast<std::int16_t>(state.range(0)));
    SetMyAddress(kOwnAddress);
    for (auto _ : state) {
        int completed = 0;
        for (const std::uint8_t byte : line) {
            completed += RXByteIn(byte);
        }
        benchmark::DoNotOptimize(completed);
        DrainQueues();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
    state.counters["frame_bytes"] = static_cast<double>(line.size()) / kFramesPerPass;
}
BENCHMARK(BM_DecodeThroughRXByteIn)->ArgsProduct({{5, 512}, {0, 1}});

// The cost of the call alone: one entry point call per line byte, doing
// nothing. Bounds what any per-byte entry point can reach on this machine.
void BM_EntryPointCallFloor(benchmark::State& state)
{
    const std::vector<std::uint8_t> line = MakeLine(kOtherAddress, 512);
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t index = 0; index < line.size(); ++index) {
            sum += DLLVersion();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_EntryPointCallFloor);

// The codec's chunk interface without the entry points, for comparison.
void BM_DecoderFeedChunk(benchmark::State& state)
{
    const std::vector<std::uint8_t> line = MakeLine(kOtherAddress, static_cast<std::int16_t>(state.range(0)));
    telk::Decoder decoder;
    for (auto _ : state) {
        std::size_t packets = 0;
        decoder.FeedChunk(line, [&](const telk::Packet&) { ++packets; });
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DecoderFeedChunk)->Arg(5)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
