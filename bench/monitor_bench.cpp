// The bus monitor's cost per timer tick as the log grows: a tick's packet
// lines appended to the log box, the caret put at the end, and the pending
// layout and painting done, on a box that already holds 1,000, 100,000 and
// 1,000,000 lines; and the memory each logged line takes. The console
// appends a tick's lines at once, 10 a tick at 1,000 packets a second and
// 100 at 10,000, and memory per line depends on that batch. Last, a frame's
// work as the console paints: three ticks, then one paint, with the lines
// put in the view at each tick or waiting for the paint. The log keeps its
// last thousand lines in the document, as the console's does.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>

#include "layout_table.h"
#include "multi_line_box.h"
#include "stand_in_font.h"

namespace {

// Lines a tick logs when one append per line is measured.
constexpr int kLinesPerTick = 10;
// A monitored packet with five data bytes, as the monitor writes it.
constexpr std::string_view kMonitorLine = "14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 128 000 000 000 000 \r\n";
// The log box's size in pixels at 96 dots per inch.
constexpr int kLogWidthPixels = 473;
constexpr int kLogHeightPixels = 237;
// As the console sets its monitor: older lines leave the document.
constexpr int kLinesInDocument = 1'000;

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long total_pages = 0;
    long resident_pages = 0;
    statm >> total_pages >> resident_pages;
    return resident_pages * sysconf(_SC_PAGESIZE);
}

void ShowEnd(telk::MultiLineBox& log)
{
    log.MoveCaretToEnd();
    QApplication::processEvents();
}

// One append per packet line.
void MonitorTick(telk::MultiLineBox& log)
{
    for (int i = 0; i < kLinesPerTick; ++i) log.AppendText(kMonitorLine);
    ShowEnd(log);
}

// The tick's lines gathered first and appended at once, as the console does.
void BatchedTick(telk::MultiLineBox& log, int lines)
{
    std::string batch;
    for (int i = 0; i < lines; ++i) batch += kMonitorLine;
    log.AppendText(batch);
    ShowEnd(log);
}

template <int kBatch>
void BatchedMonitorTick(telk::MultiLineBox& log)
{
    BatchedTick(log, kBatch);
}

struct FilledLog {
    std::unique_ptr<telk::MultiLineBox> box;
    double bytes_per_line = 0;
};

// The boxes live until the benchmarks end, while the application exists.
std::map<std::pair<int, int>, FilledLog>& FilledLogs()
{
    static std::map<std::pair<int, int>, FilledLog> logs;
    return logs;
}

// Fills a shown log tick by tick, batch lines a tick (0: one append per
// line, ten lines a tick), as the running console does, so every line is
// laid out and painted on its way through the view.
FilledLog& LogHolding(int lines, int batch)
{
    FilledLog& log = FilledLogs()[{lines, batch}];
    if (log.box) return log;

    const long before = ResidentBytes();
    log.box = std::make_unique<telk::MultiLineBox>();
    log.box->setFont(telk::StandInFont(telk::FindControl("TxtSpy")->font));
    log.box->resize(kLogWidthPixels, kLogHeightPixels);
    log.box->SetLinesInDocument(kLinesInDocument);
    log.box->show();
    QApplication::processEvents();
    const int per_tick = batch > 0 ? batch : kLinesPerTick;
    for (int filled = 0; filled < lines; filled += per_tick) {
        if (batch > 0) {
            BatchedTick(*log.box, batch);
        } else {
            MonitorTick(*log.box);
        }
    }
    log.bytes_per_line = static_cast<double>(ResidentBytes() - before) / lines;
    return log;
}

// The log held at its size: each tick's new lines push out as many of the
// oldest, as in a console whose log reached its cap. The resident memory
// should not grow then, whatever the number of ticks.
template <void (*Tick)(telk::MultiLineBox&), int kBatch>
void BM_TickAtCap(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    FilledLog& log = LogHolding(lines, kBatch);
    log.box->SetLineCap(lines);
    const long before = ResidentBytes();
    for (auto _ : state) Tick(*log.box);
    const double appended = static_cast<double>(state.iterations()) * (kBatch > 0 ? kBatch : kLinesPerTick);
    state.counters["growth_per_line_at_cap"] = static_cast<double>(ResidentBytes() - before) / appended;
    log.box->SetLineCap(0);
    state.counters["bytes_per_line"] = log.bytes_per_line;
    state.counters["lines"] = static_cast<double>(log.box->LineCount() - 1);
}

// The log still growing: nothing is dropped.
template <void (*Tick)(telk::MultiLineBox&), int kBatch>
void BM_TickGrowing(benchmark::State& state)
{
    FilledLog& log = LogHolding(static_cast<int>(state.range(0)), kBatch);
    for (auto _ : state) Tick(*log.box);
    state.counters["bytes_per_line"] = log.bytes_per_line;
    state.counters["lines"] = static_cast<double>(log.box->LineCount() - 1);
}

// Three ticks of kBatch lines each, then the one paint the window makes
// for them (30 a second against 100 ticks). Lines in the view at each tick
// are laid out as they come; lines waiting for the paint only if they are
// still in view when it comes.
template <bool kWaitForPaint, int kBatch>
void BM_FrameOfThreeTicks(benchmark::State& state)
{
    telk::MultiLineBox log;
    log.setFont(telk::StandInFont(telk::FindControl("TxtSpy")->font));
    log.resize(kLogWidthPixels, kLogHeightPixels);
    log.SetLinesInDocument(kLinesInDocument);
    log.SetChangesWaitForPaint(kWaitForPaint);
    log.show();
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += kMonitorLine;
    for (int filled = 0; filled < 1'000; filled += kBatch) BatchedTick(log, kBatch);
    for (auto _ : state) {
        for (int tick = 0; tick < 3; ++tick) {
            log.AppendText(batch);
            log.MoveCaretToEnd();
        }
        QApplication::processEvents();
    }
    state.counters["lines"] = static_cast<double>(log.LineCount() - 1);
}

void LogSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
}

// One append per line, ten lines a tick; then the console's batches.
BENCHMARK(BM_TickAtCap<MonitorTick, 0>)->Apply(LogSizes);
BENCHMARK(BM_TickAtCap<BatchedMonitorTick<10>, 10>)->Apply(LogSizes);
BENCHMARK(BM_TickAtCap<BatchedMonitorTick<100>, 100>)->Apply(LogSizes);
BENCHMARK(BM_TickGrowing<BatchedMonitorTick<10>, 10>)->Apply(LogSizes)->Iterations(1'000);
BENCHMARK(BM_TickGrowing<BatchedMonitorTick<100>, 100>)->Apply(LogSizes)->Iterations(100);

BENCHMARK(BM_FrameOfThreeTicks<false, 10>)->Unit(benchmark::kMicrosecond)->Iterations(1'000);
BENCHMARK(BM_FrameOfThreeTicks<true, 10>)->Unit(benchmark::kMicrosecond)->Iterations(1'000);
BENCHMARK(BM_FrameOfThreeTicks<false, 100>)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_FrameOfThreeTicks<true, 100>)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FilledLogs().clear();
    return 0;
}
