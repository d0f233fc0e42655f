// telk-bus: one simulated multi-drop line. Pseudo-terminals, simulated nodes
// and firmware nodes under simulation (telk-avr children) are its endpoints;
// the bus model carries the bytes between them on the monotonic clock, one
// ppoll() loop, until SIGINT, SIGTERM or SIGHUP. SIGUSR1 prints the figures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bus_model.h"
#include "bus_options.h"
#include "node_link.h"
#include "pcapng_writer.h"
#include "terminal.h"
#include "termination_signals.h"

extern char** environ;

namespace telk::bus {
namespace {

using pty::SymbolicLink;
using pty::Terminal;

// A pseudo-terminal whose slave side nobody has open hangs up on every
// poll; it is looked at again only this often.
constexpr Nanos kReattachCheck = std::chrono::milliseconds(50);
// While a listener holds this many bytes it has not taken, or a sender this
// many that wait for the wire, the bus reads from no endpoint: the writers'
// pseudo-terminals fill and hold them back, and nothing is lost.
constexpr std::size_t kHoldBackBytes = 16 * 1024;
// What one round of reads can bring in on top of that stays far below this;
// only a listener that takes nothing while the nodes keep scanning reaches
// it, and then loses what it holds.
constexpr std::size_t kMaxUnwrittenBytes = 1024 * 1024;
constexpr int kChildStartMs = 10'000;
// The firmware keeps its address in a record at the start of the EEPROM:
// a marker, the address (low byte first) and its complement.
constexpr std::uint8_t kAddressMarker = 0xA5;
constexpr std::size_t kEepromBytes = 1024;

Nanos Now() { return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch()); }
node::Millis ToMillis(Nanos time) { return std::chrono::duration_cast<node::Millis>(time); }

std::string ProgramFolder()
{
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
                            .parent_path()
                            .string()
                      : ".";
}

// The listener's side of an endpoint that is a descriptor: a pseudo-terminal
// made here, or the one a telk-avr child made.
struct Port {
    EndpointId id = 0;
    // Closed when a telk-avr child has gone, its lock file with it.
    std::optional<Terminal> terminal;
    std::unique_ptr<SymbolicLink> link;
    std::vector<std::uint8_t> unwritten;
    bool detached = false;
    bool gone = false;
    pid_t child = -1;  // the telk-avr behind it
};

struct Node {
    EndpointId id = 0;
    node::NodeLink link;
};

// SIGUSR1 as a descriptor; blocked for this process, unblocked in children.
class StatsSignal {
public:
    StatsSignal()
    {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGUSR1);
        if (::sigprocmask(SIG_BLOCK, &mask_, nullptr) != 0 ||
            (descriptor_ = ::signalfd(-1, &mask_, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
            throw std::system_error(errno, std::system_category(), "cannot catch SIGUSR1");
        }
    }
    ~StatsSignal() { ::close(descriptor_); }
    StatsSignal(const StatsSignal&) = delete;
    StatsSignal& operator=(const StatsSignal&) = delete;
    int Descriptor() const { return descriptor_; }
    bool Take() const
    {
        signalfd_siginfo info;
        bool taken = false;
        while (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) taken = true;
        return taken;
    }

private:
    sigset_t mask_;
    int descriptor_ = -1;
};

class BusLoop {
public:
    BusLoop(const BusSettings& settings, BusModel& model) : settings_(settings), model_(model) {}

    void AddPort(const std::string& link_path)
    {
        Terminal terminal = Terminal::CreatePseudoTerminal();
        auto link = std::make_unique<SymbolicLink>(terminal.Path(), link_path);
        std::cout << terminal.Path() << '\n';
        const EndpointId id = model_.AddEndpoint(link_path);
        ports_.push_back(Port{.id = id, .terminal = std::move(terminal), .link = std::move(link), .unwritten = {}});
        by_endpoint_.push_back({Kind::kPort, ports_.size() - 1});
    }

    void AddNode(const SimulatedNode& wanted)
    {
        node::LinkOptions options;
        options.pacing = false;  // the bus paces every endpoint alike
        options.faults = wanted.faults;
        const EndpointId id = model_.AddEndpoint("node " + std::to_string(wanted.behaviour.address));
        nodes_.push_back(Node{.id = id, .link = node::NodeLink(wanted.behaviour, options)});
        by_endpoint_.push_back({Kind::kNode, nodes_.size() - 1});
        if (wanted.scan_to) {
            Packet request;
            request.destination = wanted.behaviour.address;
            request.source = *wanted.scan_to;
            request.cmd = 1;
            request.ack = kAckNoneOrPositive;
            request.count = 1;
            request.data[0] = node::kScanStart;
            nodes_.back().link.Behaviour().Handle(request, ToMillis(Now()));
        }
    }

    void AddFirmwareNode(std::uint16_t address, const std::filesystem::path& folder)
    {
        const std::string program = ProgramFolder() + "/telk-avr";
        if (::access(program.c_str(), X_OK) != 0) {
            throw std::runtime_error("--avr needs telk-avr and its firmware: install the telk-firmware package");
        }
        const std::string eeprom = (folder / ("avr-" + std::to_string(address) + ".eeprom")).string();
        WriteAddressRecord(eeprom, address);
        std::vector<std::string> arguments = {program, "--eeprom", eeprom};
        if (!settings_.line.pacing) arguments.push_back("--fast");
        const auto [child, path] = StartChild(arguments);
        if (path.empty()) {
            throw std::runtime_error("telk-avr gave no line for --avr " + std::to_string(address) +
                                     " (its firmware may be missing: install the telk-firmware package)");
        }
        const EndpointId id = model_.AddEndpoint("avr " + std::to_string(address));
        ports_.push_back(
            Port{.id = id, .terminal = Terminal::OpenDevice(path), .link = nullptr, .unwritten = {}, .child = child});
        by_endpoint_.push_back({Kind::kPort, ports_.size() - 1});
    }

    void Run(const pty::TerminationSignals& termination, const StatsSignal& stats,
             std::optional<capture::PcapngWriter>& capture)
    {
        capture_ = capture ? &*capture : nullptr;
        for (;;) {
            const Nanos now = Now();
            for (Node& node : nodes_) {
                node.link.Tick(ToMillis(now));
                SendFromNode(node, now);
            }
            Carry(now);
            for (Port& port : ports_) WriteWaiting(port);

            std::vector<pollfd> watched = {{termination.Descriptor(), POLLIN, 0}, {stats.Descriptor(), POLLIN, 0}};
            std::vector<Port*> polled;
            const bool hold_back = HoldingBack();
            for (Port& port : ports_) {
                if (port.detached || port.gone) continue;
                const short events = static_cast<short>((hold_back ? 0 : POLLIN) | (port.unwritten.empty() ? 0 : POLLOUT));
                if (events == 0) continue;
                watched.push_back({port.terminal->Descriptor(), events, 0});
                polled.push_back(&port);
            }
            const std::optional<Nanos> wake = NextWakeUp();
            timespec timeout{};
            if (wake) {
                const Nanos wait = std::clamp(*wake - Now(), Nanos(0), Nanos(std::chrono::seconds(60)));
                timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
            }
            if (::ppoll(watched.data(), watched.size(), wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
                throw std::system_error(errno, std::system_category(), "poll failed");
            }
            if (watched[0].revents != 0) {
                Log("signal received, ending");
                return;
            }
            if (watched[1].revents != 0 && stats.Take()) PrintStats();
            for (std::size_t index = 0; index < polled.size(); ++index) {
                Port& port = *polled[index];
                const short events = watched[index + 2].revents;
                if ((events & POLLIN) != 0) {
                    const bool open = pty::ReadWaitingBytes(port.terminal->Descriptor(), [&](std::span<const std::uint8_t> bytes) {
                        model_.Send(port.id, bytes, Now());
                    }, kHoldBackBytes);
                    if (!open) FarEndGone(port);
                } else if ((events & (POLLHUP | POLLERR)) != 0) {
                    FarEndGone(port);
                }
            }
            for (Port& port : ports_) {
                if (port.detached && !port.gone) CheckReattached(port);
                if (port.gone && port.child > 0 && ::waitpid(port.child, nullptr, WNOHANG) == port.child) port.child = -1;
            }
        }
    }

    void PrintStats() const
    {
        for (EndpointId id = 0; id < model_.EndpointCount(); ++id) {
            const EndpointCounters& counters = model_.Counters(id);
            std::fprintf(stderr, "telk-bus: %s: sent %llu received %llu collided-bytes %llu collided-frames %llu\n",
                         model_.Name(id).c_str(), static_cast<unsigned long long>(counters.bytes_sent),
                         static_cast<unsigned long long>(counters.bytes_received),
                         static_cast<unsigned long long>(counters.bytes_collided),
                         static_cast<unsigned long long>(counters.frames_collided));
        }
        const LineCounters& line = model_.Line();
        std::fprintf(stderr, "telk-bus: line: collisions %llu dropped %llu corrupted %llu noise-bytes %llu\n",
                     static_cast<unsigned long long>(line.collisions),
                     static_cast<unsigned long long>(line.faults.frames_dropped),
                     static_cast<unsigned long long>(line.faults.frames_corrupted),
                     static_cast<unsigned long long>(line.faults.noise_bytes));
        std::fflush(stderr);
    }

    // Ends every child and waits for it, so that none outlives the bus.
    void StopChildren()
    {
        for (Port& port : ports_) {
            if (port.child > 0) {
                ::kill(port.child, SIGTERM);
                int status = 0;
                ::waitpid(port.child, &status, 0);
                port.child = -1;
            }
        }
    }

    void Finish(Nanos now)
    {
        Carry(now);
        WriteCapture(model_.TakeFrames(true));
    }

private:
    enum class Kind { kPort, kNode };
    struct Where {
        Kind kind;
        std::size_t index;
    };

    static std::pair<pid_t, std::string> StartChild(const std::vector<std::string>& arguments)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(output[1]);
        if (spawned != 0) {
            ::close(output[0]);
            throw std::system_error(spawned, std::system_category(), "cannot start " + arguments[0]);
        }
        // The child's first line is its pseudo-terminal.
        std::string line;
        pollfd wait{output[0], POLLIN, 0};
        char byte = 0;
        while (::poll(&wait, 1, kChildStartMs) > 0 && ::read(output[0], &byte, 1) == 1 && byte != '\n') line += byte;
        ::close(output[0]);
        if (line.empty()) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        return {child, line};
    }

    static void WriteAddressRecord(const std::string& path, std::uint16_t address)
    {
        std::vector<char> image(kEepromBytes, static_cast<char>(0xFF));
        const auto low = static_cast<std::uint8_t>(address & 0xFF);
        const auto high = static_cast<std::uint8_t>(address >> 8);
        const std::uint8_t record[] = {kAddressMarker, low, high, static_cast<std::uint8_t>(~low),
                                       static_cast<std::uint8_t>(~high)};
        std::copy(std::begin(record), std::end(record), image.begin());
        std::ofstream file(path, std::ios::binary);
        file.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!file) throw std::runtime_error("cannot write " + path);
    }

    bool HoldingBack() const
    {
        return std::any_of(ports_.begin(), ports_.end(), [&](const Port& port) {
            return port.unwritten.size() >= kHoldBackBytes || model_.Waiting(port.id) >= kHoldBackBytes;
        });
    }

    void SendFromNode(Node& node, Nanos now)
    {
        const std::vector<std::uint8_t> bytes = node.link.TakeOutput(ToMillis(now));
        if (!bytes.empty()) model_.Send(node.id, bytes, now);
    }

    // Moves what the wire has delivered by now to its listeners; nodes answer
    // at once, and their answers go onto the wire in turn.
    void Carry(Nanos now)
    {
        std::vector<Node*> answering;
        model_.Advance(now, [&](EndpointId to, std::span<const std::uint8_t> bytes) {
            const Where where = by_endpoint_[to];
            if (where.kind == Kind::kNode) {
                nodes_[where.index].link.Receive(bytes, ToMillis(now));
                answering.push_back(&nodes_[where.index]);
                return;
            }
            Port& port = ports_[where.index];
            if (port.detached || port.gone) return;
            if (port.unwritten.size() + bytes.size() > kMaxUnwrittenBytes) {
                Log(model_.Name(port.id) + " takes no bytes; dropping " + std::to_string(port.unwritten.size()));
                port.unwritten.clear();
            }
            port.unwritten.insert(port.unwritten.end(), bytes.begin(), bytes.end());
        });
        for (Node* node : answering) SendFromNode(*node, now);
        WriteCapture(model_.TakeFrames());
    }

    void WriteCapture(const std::vector<WireFrame>& frames)
    {
        if (capture_ == nullptr) return;
        for (const WireFrame& frame : frames) {
            const std::string note = "from " + model_.Name(frame.from) + (frame.collided ? "; collided" : "");
            capture_->WriteFrame(WallTime(frame.delivered_at), frame.bytes, capture::Direction::kInbound, note);
        }
    }

    capture::Timestamp WallTime(Nanos steady) const
    {
        return std::chrono::time_point_cast<std::chrono::microseconds>(wall_start_) +
               std::chrono::duration_cast<std::chrono::microseconds>(steady - steady_start_);
    }

    std::optional<Nanos> NextWakeUp() const
    {
        std::optional<Nanos> wake = model_.NextWakeUp();
        const auto earlier = [&](Nanos time) { wake = wake ? std::min(*wake, time) : time; };
        for (const Node& node : nodes_) {
            if (const auto due = node.link.NextWakeUp()) earlier(std::chrono::duration_cast<Nanos>(*due));
        }
        for (const Port& port : ports_) {
            if (port.detached && !port.gone) earlier(Now() + kReattachCheck);
        }
        return wake;
    }

    void WriteWaiting(Port& port)
    {
        if (port.detached || port.gone || port.unwritten.empty()) return;
        if (!pty::WriteWaitingBytes(port.terminal->Descriptor(), port.unwritten)) FarEndGone(port);
    }

    // A made pseudo-terminal outlives its users: with its slave side closed
    // it waits for the next one, and what was for it is lost. A telk-avr
    // child's line that hangs up means the child has gone: its endpoint is
    // left out from then on and the rest of the line goes on.
    void FarEndGone(Port& port)
    {
        port.unwritten.clear();
        if (port.child > 0) {
            if (!port.gone) Log(model_.Name(port.id) + " has gone; the line goes on without it");
            port.gone = true;
            port.terminal.reset();
            // Reaped now, it is no child to stop at the end; its pid may be another's by then.
            if (::waitpid(port.child, nullptr, WNOHANG) == port.child) port.child = -1;
            return;
        }
        if (!port.detached) Log(model_.Name(port.id) + " closed; waiting for the next user");
        port.detached = true;
    }

    void CheckReattached(Port& port)
    {
        pollfd probe{port.terminal->Descriptor(), POLLIN, 0};
        if (::poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP) == 0) {
            port.detached = false;
            Log(model_.Name(port.id) + " opened");
        }
    }

    void Log(const std::string& text) const
    {
        if (settings_.verbose) std::cerr << "telk-bus: " << text << '\n';
    }

    const BusSettings& settings_;
    BusModel& model_;
    std::vector<Port> ports_;
    std::vector<Node> nodes_;
    std::vector<Where> by_endpoint_;
    capture::PcapngWriter* capture_ = nullptr;
    Nanos steady_start_ = Now();
    std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
};

// A folder of this run's own (the firmware nodes' EEPROM images), removed at the end.
class RunFolder {
public:
    RunFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "telk-bus-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), "no folder");
        path_ = pattern;
    }
    ~RunFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

int RunBus(const BusSettings& settings)
{
    const pty::TerminationSignals termination;
    const StatsSignal stats;
    std::optional<capture::PcapngWriter> capture;
    if (settings.capture_path) {
        std::error_code error;
        capture = capture::PcapngWriter::Create(
            *settings.capture_path,
            {.application = std::string("telk-bus ") + TELK_BUS_VERSION,
             .device = "bus",
             .description = "T.E.L.K multi-drop line, " +
                            (settings.line.pacing ? std::to_string(settings.line.bits_per_second) + " bit/s"
                                                  : std::string("not paced"))},
            error);
        if (!capture) throw std::system_error(error, "cannot write " + *settings.capture_path);
        capture->Start();
    }
    RunFolder folder;
    BusModel model(settings.line);
    BusLoop loop(settings, model);
    try {
        for (const std::string& path : settings.endpoints) loop.AddPort(path);
        for (const SimulatedNode& node : settings.nodes) loop.AddNode(node);
        for (const std::uint16_t address : settings.firmware_nodes) loop.AddFirmwareNode(address, folder.Path());
        // The paths go out once everything is on the line, so that a reader
        // of them can use it at once.
        std::cout.flush();
        loop.Run(termination, stats, capture);
    } catch (...) {
        loop.StopChildren();
        throw;
    }
    loop.StopChildren();
    loop.Finish(Now());
    if (settings.stats) loop.PrintStats();
    return 0;
}

}  // namespace
}  // namespace telk::bus

int main(int argc, char** argv)
{
    return telk::command_line::RunParsed("telk-bus", argc, argv, telk::bus::ParseBusLine, telk::bus::BusUsage(),
                                         TELK_BUS_VERSION, telk::bus::RunBus);
}
