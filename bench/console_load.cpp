// The console window under load, measured from inside the process: the
// duration of every timer tick and receive notification on the window
// thread, CPU time, resident memory and the packet counts at both ends.
// Figures only; the scripts scripts/bench-* run it and print them.
//
//   console_load idle   [--seconds N]                 nothing to do
//   console_load flood  [--seconds N] [--scan-period MS]  node unpaced, scanning
//   console_load soak   [--seconds N] [--scan-period MS] [--no-pacing]
//                       scanning node, plus a register read every second
//   console_load unplug [--seconds N]                 far end gone mid-frame
//   console_load burst  [--packets N]                 N packets written at once
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec.h"
#include "counting_library.h"
#include "node_process.h"
#include "pseudo_terminal.h"
#include "telk_form1.h"
#include "test_console.h"
#include "view_texts.h"

namespace {

using telk::testing::CountingLibrary;
using telk::testing::NodeProcess;
using telk::testing::PseudoTerminal;

struct EventFigures {
    std::uint64_t count = 0;
    std::int64_t total_ns = 0;
    std::int64_t longest_ns = 0;

    void Add(std::int64_t ns)
    {
        ++count;
        total_ns += ns;
        longest_ns = std::max(longest_ns, ns);
    }
};

// Times the timer ticks and receive notifications the window thread handles
// at the outermost level, so a tick's figure includes the events its yields
// handle, and counts every widget's paints. An application-wide event filter
// sees each event first; it hands the ticks and notifications it times to
// their receivers itself (neither has filters of its own) and lets every
// other event take the usual way.
class EventTiming : public QObject {
public:
    EventTiming() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventTiming() override { QCoreApplication::instance()->removeEventFilter(this); }
    EventTiming(const EventTiming&) = delete;
    EventTiming& operator=(const EventTiming&) = delete;

    void Reset()
    {
        by_kind.clear();
        paints.clear();
    }

    bool measuring = false;
    std::map<const QObject*, std::string> timers;
    std::map<std::string, EventFigures> by_kind;
    std::map<std::string, std::uint64_t> paints;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && receiver->isWidgetType()) ++paints[WidgetName(receiver)];
        if (depth_ > 0 || !measuring) return false;
        const auto timer = timers.find(receiver);
        const bool tick = type == QEvent::Timer && timer != timers.end();
        if (!tick && type != QEvent::SockAct) return false;
        QElapsedTimer clock;
        clock.start();
        ++depth_;
        receiver->event(event);
        --depth_;
        by_kind[tick ? timer->second : "receive notification"].Add(clock.nsecsElapsed());
        return true;
    }

private:
    // A box's viewport has no name of its own; its box has.
    static std::string WidgetName(const QObject* widget)
    {
        std::string name = widget->objectName().toStdString();
        if (widget->parent() != nullptr && !widget->parent()->objectName().isEmpty()) {
            name = widget->parent()->objectName().toStdString() + "/" + name;
        }
        return name;
    }

    int depth_ = 0;
};

class SilentBoxes : public telk::MessageBoxes {
public:
    void Exclamation(const std::string& text, const std::string& details) override
    {
        std::cerr << "console_load: " << text << " " << details << '\n';
    }
    void Critical(const std::string& text, const std::string& details) override
    {
        std::cerr << "console_load: " << text << " " << details << '\n';
    }
    std::string SaveFileName(const std::string&) override { return {}; }
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in kB, e.g. "VmRSS".
long StatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunUntil(const std::function<bool()>& done, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

void Figure(const std::string& name, double value, const char* unit)
{
    std::printf("%-34s %12.3f %s\n", (name + ":").c_str(), value, unit);
}

void Figure(const std::string& name, long long value, const char* unit = "")
{
    std::printf("%-34s %12lld %s\n", (name + ":").c_str(), value, unit);
}

struct Options {
    std::string mode;
    int seconds = 0;
    long packets = 100'000;
    int scan_period_ms = 0;
    bool pacing = true;
};

// The window on a device with the real library, timed by the event filter.
class Console : public telk::testing::ConsoleWith<SilentBoxes> {
public:
    Console(EventTiming& timing, const QString& device) : timing_(timing)
    {
        real_ = telk::MakeLoadedLibrary(telk::ExecutableDirectory());
        library = std::make_unique<CountingLibrary>(*real_);
        if (Open(*library, device) != telk::TELK_Form1::StartOutcome::kRunning) {
            throw std::runtime_error("the console did not open " + device.toStdString());
        }
        form->show();
        timing_.timers = {{&form->Ticks(), "timer tick (TxTimer, RxTimer, SPYTimer)"}};
    }
    ~Console()
    {
        timing_.measuring = false;
        timing_.timers.clear();
        form->close();
    }

    void Click(telk::ButtonName button) { form->Button(button)->click(); }

    long Statistic(const std::string& label) const
    {
        const std::string text = form->Text("TxtStat");
        const auto at = text.find(label);
        return at == std::string::npos ? -1 : std::stol(text.substr(at + label.size()));
    }

    std::unique_ptr<CountingLibrary> library;

private:
    EventTiming& timing_;
    std::unique_ptr<telk::PacketLibrary> real_;
};

// Runs the event loop for seconds while measuring; prints CPU and ticks.
void MeasuredRun(EventTiming& timing, int seconds, const std::function<void(int)>& each_second = {})
{
    timing.Reset();
    std::uint64_t wakeups = 0;
    const auto connection =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
    QElapsedTimer wall;
    wall.start();
    const double cpu_start = CpuSeconds();
    timing.measuring = true;
    for (int second = 1; second <= seconds; ++second) {
        RunFor(static_cast<int>(second * 1000 - wall.elapsed()));
        if (each_second) each_second(second);
    }
    timing.measuring = false;
    const double cpu = CpuSeconds() - cpu_start;
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);

    Figure("measured for", elapsed, "s");
    Figure("CPU time", cpu * 1000.0, "ms");
    Figure("CPU of one core", 100.0 * cpu / elapsed, "%");
    Figure("event loop wakeups a second", static_cast<double>(wakeups) / elapsed, "");
    std::int64_t longest_tick = 0;
    for (const auto& [kind, figures] : timing.by_kind) {
        Figure(kind + " count", static_cast<long long>(figures.count));
        if (figures.count == 0) continue;
        Figure(kind + " mean", static_cast<double>(figures.total_ns) / static_cast<double>(figures.count) / 1e3, "us");
        Figure(kind + " longest", static_cast<double>(figures.longest_ns) / 1e6, "ms");
        if (kind.find("tick") != std::string::npos) longest_tick = std::max(longest_tick, figures.longest_ns);
    }
    Figure("longest timer tick", static_cast<double>(longest_tick) / 1e6, "ms");
    for (const auto& [widget, count] : timing.paints) {
        Figure("paints a second, " + widget, static_cast<double>(count) / elapsed, "");
    }
}

int Idle(EventTiming& timing, const Options& options)
{
    PseudoTerminal line;
    Console console(timing, QString::fromStdString(line.SlavePath()));
    RunFor(1000);  // the first show and layout are not idle work
    MeasuredRun(timing, options.seconds);

    // What the parts of one idle monitor tick cost, called directly.
    const auto per_call_us = [](const std::function<void()>& call) {
        constexpr int kCalls = 2000;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kCalls; ++i) call();
        return static_cast<double>(clock.nsecsElapsed()) / kCalls / 1e3;
    };
    telk::MultiLineBox* log = console.form->MultiLine("TxtSpy");
    telk::MultiLineBox* statistics = console.form->MultiLine("TxtStat");
    LinkStatistics counters{};
    Figure("part: GetStatistics", per_call_us([&] { console.library->GetStatistics(counters); }), "us");
    Figure("part: statistics text", per_call_us([&] { statistics->SetTextIfChanged(telk::StatisticsText(counters)); }),
           "us");
    Figure("part: caret to end", per_call_us([&] { log->MoveCaretToEnd(); }), "us");
    Figure("part: caret to end and repaint", per_call_us([&] {
               log->MoveCaretToEnd();
               log->viewport()->repaint();
           }),
           "us");
    Figure("part: whole monitor tick", per_call_us([&] { console.form->SPYTimer_Timer(); }), "us");
    Figure("part: whole receive tick", per_call_us([&] { console.form->RxTimer_Timer(); }), "us");
    Figure("part: whole transmit tick", per_call_us([&] { console.form->TxTimer_Timer(); }), "us");
    return 0;
}

int Unplug(EventTiming& timing, const Options& options)
{
    auto line = std::make_unique<PseudoTerminal>();
    Console console(timing, QString::fromStdString(line->SlavePath()));
    int notifications = 0;
    QObject::connect(&console.serial, &telk::SerialControl::OnComm, [&] { ++notifications; });
    RunFor(500);
    telk::Packet packet;
    packet.destination = 1;
    packet.count = 5;
    std::array<std::uint8_t, telk::kMaxFrameBytes> frame{};
    const std::size_t length = telk::EncodeFrame(packet, frame);
    line->Write(std::vector<std::uint8_t>(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length / 2)));
    RunUntil([&] { return console.library->bytes_in == length / 2; }, 10'000);
    line.reset();
    if (!RunUntil([&] { return console.form->Text("LblStatus").rfind("Port 2 lost", 0) == 0; }, 10'000)) {
        std::cerr << "console_load: no loss reported after the far end went\n";
        return 1;
    }
    const int at_loss = notifications;
    std::printf("status line: %s\n", console.form->Text("LblStatus").c_str());
    Figure("port open after the loss", static_cast<long long>(console.serial.PortOpen()));
    MeasuredRun(timing, options.seconds);
    Figure("notifications after the loss", static_cast<long long>(notifications - at_loss));
    return 0;
}

// Packets numbered in DB(1)..DB(4) for station 1, as one stream of bytes.
std::vector<std::uint8_t> NumberedBurst(long packets)
{
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, telk::kMaxFrameBytes> frame{};
    for (long number = 1; number <= packets; ++number) {
        telk::Packet packet;
        packet.destination = 1;
        packet.source = 4;
        packet.count = 5;
        for (int shift = 0; shift < 4; ++shift) {
            packet.data[static_cast<std::size_t>(shift)] = static_cast<std::uint8_t>(number >> (24 - 8 * shift));
        }
        const std::size_t length = telk::EncodeFrame(packet, frame);
        bytes.insert(bytes.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return bytes;
}

long PacketNumber(const PacketRecord& packet)
{
    return static_cast<long>(packet.DB[0]) << 24 | static_cast<long>(packet.DB[1]) << 16 |
           static_cast<long>(packet.DB[2]) << 8 | packet.DB[3];
}

// A burst written to the line in one go: how long until the last packet is
// shown, whether any was lost, and how much the line holds while the window
// thread stands still.
int Burst(EventTiming& timing, const Options& options)
{
    PseudoTerminal line;
    Console console(timing, QString::fromStdString(line.SlavePath()));
    RunFor(500);
    const std::vector<std::uint8_t> bytes = NumberedBurst(options.packets);
    long delivered = 0;
    long out_of_order = 0;
    console.library->on_received = [&](const PacketRecord& packet) {
        if (PacketNumber(packet) != ++delivered) ++out_of_order;
    };
    const long rx_base = console.Statistic("Received.........: ");
    const std::uint64_t monitored_base = console.library->monitored;
    const double cpu_start = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { line.Write(bytes); });
    std::int64_t last_received_ns = 0;
    const bool done = RunUntil(
        [&] {
            if (delivered >= options.packets && last_received_ns == 0) last_received_ns = clock.nsecsElapsed();
            return delivered >= options.packets &&
                   console.library->monitored - monitored_base >= static_cast<std::uint64_t>(options.packets);
        },
        600'000);
    const std::int64_t last_logged_ns = clock.nsecsElapsed();
    const double cpu = CpuSeconds() - cpu_start;
    writer.join();
    RunFor(100);

    Figure("packets written", static_cast<long long>(options.packets));
    Figure("bytes written", static_cast<long long>(bytes.size()));
    Figure("all shown", static_cast<long long>(done));
    Figure("last packet in the received view after", static_cast<double>(last_received_ns) / 1e6, "ms");
    Figure("last packet in the monitor after", static_cast<double>(last_logged_ns) / 1e6, "ms");
    Figure("packets a second", static_cast<double>(options.packets) / (static_cast<double>(last_logged_ns) / 1e9), "");
    Figure("CPU of one core meanwhile", 100.0 * cpu / (static_cast<double>(last_logged_ns) / 1e9), "%");
    Figure("received packet view, packets", static_cast<long long>(delivered));
    Figure("received out of order", static_cast<long long>(out_of_order));
    Figure("monitor, packets", static_cast<long long>(console.library->monitored - monitored_base));
    Figure("statistics, received", console.Statistic("Received.........: ") - rx_base);
    Figure("unshown (dropped) count", static_cast<long long>(console.form->Module().Statistics.UnshownCount));

    // With the window thread standing still nothing reads the line: what the
    // line takes before the writer has to wait is what the console absorbs
    // without reading.
    std::atomic<std::size_t> written{0};
    std::atomic<bool> stop{false};
    const std::vector<std::uint8_t> more = NumberedBurst(200'000);
    std::thread stalled_writer([&] {
        std::size_t done_bytes = 0;
        while (done_bytes < more.size() && !stop) {
            const ssize_t got = ::write(line.MasterFd(), more.data() + done_bytes, more.size() - done_bytes);
            if (got > 0) {
                done_bytes += static_cast<std::size_t>(got);
                written = done_bytes;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t held = written;
    stop = true;
    stalled_writer.join();
    Figure("line holds with the window stalled", static_cast<long long>(held), "bytes");
    Figure("that is, packets of 19 bytes", static_cast<long long>(held / 19));
    return done && out_of_order == 0 ? 0 : 1;
}

// Flood and soak: a scanning node, its packets counted at both ends.
int Scanning(EventTiming& timing, const Options& options, bool reads_every_second)
{
    QStringList arguments{"--scan-period", QString::number(options.scan_period_ms), "--verbose"};
    if (!options.pacing) arguments << "--no-pacing";
    // Declared before the node, whose end still reports its last output.
    std::string node_log;
    NodeProcess node(arguments);
    QObject::connect(&node.Process(), &QProcess::readyReadStandardError,
                     [&] { node_log += node.Process().readAllStandardError().toStdString(); });
    Console console(timing, node.TerminalPath());

    std::uint64_t scan_packets = 0;
    std::uint64_t out_of_sequence = 0;
    std::uint64_t register_answers = 0;
    int last_value = -1;
    console.library->on_received = [&](const PacketRecord& packet) {
        if (packet.CMD == 0) {
            ++scan_packets;
            const int expected = last_value < 0 ? 0 : last_value == 15 ? 20 : (last_value + 1) % 256;
            if (packet.DB[0] != expected) ++out_of_sequence;
            last_value = packet.DB[0];
        } else if (packet.ACK == 0 && packet.DB[0] >= 16 && packet.DB[0] <= 19) {
            ++register_answers;
        }
    };
    RunFor(500);  // the statistics box has been written by now
    const long rx_base = console.Statistic("Received.........: ");
    const long tx_base = console.Statistic("Transmitted......: ");
    const long rejected_base = console.Statistic("Rejected Packets.: ");
    const long rss_start = StatusKb("VmRSS");
    console.Click("Scan_on");
    std::uint64_t reads = 0;
    const char* read_buttons[] = {"RE00", "RE10", "RE20", "RE30"};
    MeasuredRun(timing, options.seconds, [&](int second) {
        if (reads_every_second) {
            console.Click(telk::ButtonName::Checked(read_buttons[reads++ % 4]));
        }
        if (second % 60 == 0) {
            std::printf("after %4d s: %8llu scan packets, RSS %ld kB\n", second,
                        static_cast<unsigned long long>(scan_packets), StatusKb("VmRSS"));
            std::fflush(stdout);
        }
    });
    const long rss_end = StatusKb("VmRSS");
    console.Click("Scan_off");
    const std::string stop_answer = "telk-node: sent: SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 1 DB 254";
    RunUntil([&] { return node_log.find(stop_answer) != std::string::npos; }, 30'000);
    const auto node_sent = static_cast<long>(Occurrences(node_log, "telk-node: sent: "));
    RunUntil([&] { return console.Statistic("Received.........: ") - rx_base >= node_sent; }, 30'000);
    RunFor(200);

    const std::string log = console.form->Text("TxtSpy");
    Figure("node sent, all frames", static_cast<long long>(node_sent));
    Figure("node sent, scan packets",
           static_cast<long long>(Occurrences(node_log, "sent: SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 0 ")));
    Figure("scan packets a second", static_cast<double>(scan_packets) / options.seconds, "");
    Figure("received packet view, scan packets", static_cast<long long>(scan_packets));
    Figure("scan values out of sequence", static_cast<long long>(out_of_sequence));
    if (reads_every_second) {
        Figure("register reads clicked", static_cast<long long>(reads));
        Figure("register answers shown", static_cast<long long>(register_answers));
    }
    Figure("monitor lines, scan packets", static_cast<long long>(Occurrences(log, "| 00004 | 00001 | 4 | 0 | 0 | ")));
    Figure("monitor lines, all", static_cast<long long>(Occurrences(log, "\r\n")));
    Figure("statistics, received", console.Statistic("Received.........: ") - rx_base);
    Figure("statistics, transmitted", console.Statistic("Transmitted......: ") - tx_base);
    Figure("statistics, rejected packets", console.Statistic("Rejected Packets.: ") - rejected_base);
    Figure("unshown (dropped) count", static_cast<long long>(console.form->Module().Statistics.UnshownCount));
    Figure("RSS at start", static_cast<long long>(rss_start), "kB");
    Figure("RSS at end", static_cast<long long>(rss_end), "kB");
    Figure("RSS peak", static_cast<long long>(StatusKb("VmHWM")), "kB");
    return 0;
}

int Usage()
{
    std::cerr << "usage: console_load idle|flood|soak|unplug|burst [--seconds N] [--scan-period MS] [--no-pacing]"
                 " [--packets N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    EventTiming timing;
    if (argc < 2) return Usage();
    Options options;
    options.mode = argv[1];
    const std::map<std::string, std::pair<int, int>> defaults = {
        {"idle", {20, 0}}, {"flood", {60, 1}}, {"soak", {600, 50}}, {"unplug", {10, 0}}, {"burst", {1, 0}}};
    const auto found = defaults.find(options.mode);
    if (found == defaults.end()) return Usage();
    options.seconds = found->second.first;
    options.scan_period_ms = found->second.second;
    options.pacing = options.mode != "flood";
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            options.seconds = std::atoi(argv[++i]);
        } else if (argument == "--scan-period" && i + 1 < argc) {
            options.scan_period_ms = std::atoi(argv[++i]);
        } else if (argument == "--packets" && i + 1 < argc) {
            options.packets = std::atol(argv[++i]);
        } else if (argument == "--no-pacing") {
            options.pacing = false;
        } else {
            return Usage();
        }
    }
    if (options.seconds <= 0) return Usage();
    std::printf("console_load %s for %d s\n", options.mode.c_str(), options.seconds);
    try {
        if (options.mode == "idle") return Idle(timing, options);
        if (options.mode == "unplug") return Unplug(timing, options);
        if (options.mode == "burst") return Burst(timing, options);
        return Scanning(timing, options, options.mode == "soak");
    } catch (const std::exception& error) {
        std::cerr << "console_load: " << error.what() << '\n';
        return 1;
    }
}
