// The window's own work for one paint interval under a steady stream of
// packets for this station: three receive and monitor ticks, each handing
// out its share of the packets, then the paint. The packet library is a
// scripted one and the platform offscreen, so what is measured is the
// window's CPU time alone (the main thread's), without the line, the X
// server or the machine's scheduling: two builds compare within a few per
// cent, where whole processes beside each other move by a fifth.
//   window_frame_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
// The argument is the packets a second; a paint interval is 33 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "event_wait.h"
#include "paint_watch.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace {

constexpr int kTicksPerPaint = 3;
constexpr int kTicksPerSecond = 100;

PacketRecord ScanPacket(std::uint32_t number)
{
    PacketRecord packet{};
    packet.SAD = 4;
    packet.DAD = 1;
    packet.NDB = 5;
    for (int i = 0; i < 5; ++i) packet.DB[i] = static_cast<std::uint8_t>(number >> (8 * (i % 4)));
    packet.EDM = 4;
    packet.ACK = 0;
    packet.CMD = 255;
    packet.Time = 0.5;
    return packet;
}

void BM_PaintInterval(benchmark::State& state)
{
    const auto packets_per_second = static_cast<std::uint64_t>(state.range(0));
    telk::testing::ScriptedLibrary library;
    telk::testing::TestConsole console;
    console.Open(library, "/nonexistent/telk-bench-port");
    console.StopTimers();
    telk::TELK_Form1& form = *console.form;
    form.show();
    if (!telk::testing::WaitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 1000)) {
        state.SkipWithError("the window was not shown");
        return;
    }
    std::map<std::string, std::unique_ptr<telk::testing::PaintWatch>> painted;
    for (const char* name : {"TxtSpy", "TxtReceive", "TxtStat"}) {
        painted[name] = std::make_unique<telk::testing::PaintWatch>(*form.MultiLine(telk::MultiLineBoxName::Checked(name))->viewport());
    }
    for (const char* name : {"Value", "Pointer"}) {
        painted[name] = std::make_unique<telk::testing::PaintWatch>(*form.Box(telk::BoxName::Checked(name)));
    }
    for (auto& [name, watch] : painted) watch->Reset();
    std::uint64_t ticks = 0;
    std::uint32_t number = 0;
    const auto paint = [&] {
        // The pacer holds a paint that comes early; the wait sleeps.
        QApplication::processEvents();
        telk::testing::WaitFor([&] { return !form.Repaints().holding(); }, 1000);
        QApplication::processEvents();
    };
    for (auto _ : state) {
        for (int tick = 0; tick < kTicksPerPaint; ++tick, ++ticks) {
            // Spread evenly: at 50 a second every other tick has one.
            const std::uint64_t due = (ticks + 1) * packets_per_second / kTicksPerSecond -
                                      ticks * packets_per_second / kTicksPerSecond;
            for (std::uint64_t i = 0; i < due; ++i, ++number) {
                library.rx_packets.push_back(ScanPacket(number));
                library.spy_packets.push_back(ScanPacket(number));
            }
            library.statistics.ReceivedPackets = static_cast<std::int32_t>(number);
            library.statistics.TotalBytes = static_cast<std::int32_t>(number) * 19;
            form.RxTimer_Timer();
            form.SPYTimer_Timer();
            library.calls.clear();
        }
        paint();
    }
    state.counters["packets_per_paint"] =
        benchmark::Counter(static_cast<double>(number) / static_cast<double>(state.iterations()));
    for (const auto& [name, watch] : painted) {
        state.counters["pixels_" + name] = benchmark::Counter(watch->pixels / static_cast<double>(state.iterations()));
    }
    form.close();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Under callgrind, two runs with different numbers of paints give the
    // instructions of one by their difference, start-up left out.
    bool frames_given = false;
    const int frames = qEnvironmentVariableIntValue("TELK_BENCH_PAINTS", &frames_given);
    benchmark::RegisterBenchmark("BM_PaintInterval", BM_PaintInterval)
        ->Arg(50)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(frames_given && frames > 0 ? frames : 150);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
