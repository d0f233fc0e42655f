// Round trip from a Command click to the node's answer in the received
// packet view, over a pseudo-terminal to telk-node, with the node pacing its
// output like a 9600 bit/s line and without pacing. Each click comes at a
// random phase of the 10 ms tick, as an operator's would; the figures are
// the mean and the spread (standard deviation) above the line's own time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "codec.h"
#include "node_process.h"
#include "telk_form1.h"
#include "test_console.h"

namespace {

// Line time of one 5-data-byte frame at 9600 bit/s, 10 bits a byte; on a
// real line the round trip carries two such frames.
double FrameLineMs()
{
    telk::Packet packet;
    packet.count = 5;
    std::array<std::uint8_t, telk::kMaxFrameBytes> frame{};
    return static_cast<double>(telk::EncodeFrame(packet, frame)) * 10.0 * 1000.0 / 9600.0;
}

void RoundTrip(benchmark::State& state, bool paced)
{
    QStringList arguments;
    if (!paced) arguments << "--no-pacing";
    telk::testing::NodeProcess node(arguments);
    auto library = telk::MakeLoadedLibrary(telk::ExecutableDirectory());
    telk::testing::TestConsole console;
    if (console.Open(*library, node.TerminalPath()) != telk::TELK_Form1::StartOutcome::kRunning) {
        state.SkipWithError("console did not start");
        return;
    }
    telk::TELK_Form1& form = *console.form;
    QLabel* status = form.Label("LblStatus");
    QPushButton* command = form.Button("CMDsend");
    std::vector<double> samples_ms;
    std::mt19937 random(20'27);
    std::uniform_int_distribution<int> phase_us(0, telk::kTimerIntervalMs * 1000 - 1);
    for (auto _ : state) {
        status->clear();
        // Events go on while the click waits for its phase, as they would.
        QElapsedTimer phase;
        phase.start();
        const qint64 wait_ns = static_cast<qint64>(phase_us(random)) * 1000;
        while (phase.nsecsElapsed() < wait_ns) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QElapsedTimer clock;
        clock.start();
        command->click();
        while (status->text() != "T.E.L.K packet received" && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        const double elapsed_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (status->text() != "T.E.L.K packet received") {
            state.SkipWithError("no answer within 5 s");
            break;
        }
        samples_ms.push_back(elapsed_ms);
        state.SetIterationTime(elapsed_ms / 1000.0);
    }
    if (!samples_ms.empty()) {
        std::sort(samples_ms.begin(), samples_ms.end());
        state.counters["median_ms"] = samples_ms[samples_ms.size() / 2];
        state.counters["max_ms"] = samples_ms.back();
    }
    // Only the node paces its output: the console's frame crosses the
    // pseudo-terminal at once, so the answer's frame is the whole line time.
    const double line_ms = paced ? FrameLineMs() : 0.0;
    state.counters["line_ms"] = line_ms;
    if (!samples_ms.empty()) {
        state.counters["median_above_line_ms"] = samples_ms[samples_ms.size() / 2] - line_ms;
        const double count = static_cast<double>(samples_ms.size());
        const double mean = std::accumulate(samples_ms.begin(), samples_ms.end(), 0.0) / count;
        double squares = 0.0;
        for (const double sample : samples_ms) squares += (sample - mean) * (sample - mean);
        state.counters["mean_above_line_ms"] = mean - line_ms;
        state.counters["spread_ms"] = std::sqrt(squares / count);
    }
    form.close();
}

void BM_CommandRoundTripPaced(benchmark::State& state) { RoundTrip(state, true); }
void BM_CommandRoundTripUnpaced(benchmark::State& state) { RoundTrip(state, false); }

BENCHMARK(BM_CommandRoundTripPaced)->Unit(benchmark::kMillisecond)->Iterations(101)->UseManualTime();
BENCHMARK(BM_CommandRoundTripUnpaced)->Unit(benchmark::kMillisecond)->Iterations(101)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
