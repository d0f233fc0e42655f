// telk-node: a simulated T.E.L.K node on a pseudo-terminal, a serial device
// or a network line (raw TCP, or Telnet with the COM port option through the
// same session the console uses), driven by one poll() loop on the monotonic
// clock until SIGINT, SIGTERM or SIGHUP.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "node_options.h"
#include "line_url.h"
#include "node_link.h"
#include "rfc2217_session.h"
#include "terminal.h"
#include "termination_signals.h"

namespace telk::node {
namespace {

using pty::ReadWaitingBytes;
using pty::SymbolicLink;
using pty::Terminal;
using pty::WriteWaitingBytes;

// While the console has the slave side closed, the master reports a hang-up
// at once on every poll; it is looked at again only this often.
constexpr int kReattachCheckMs = 50;
// Bytes the far end does not take are kept up to this much, then dropped,
// as a line without a listener loses them.
constexpr std::size_t kMaxUnwrittenBytes = 64 * 1024;
constexpr std::size_t kLoggedDataBytes = 8;
constexpr int kConnectTimeoutMs = 5000;

Millis Now() { return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()); }

const char* EventName(LinkEvent event)
{
    switch (event) {
    case LinkEvent::kReceived:
        return "received";
    case LinkEvent::kSent:
        return "sent";
    case LinkEvent::kSentCorrupted:
        return "sent with a corrupted check";
    case LinkEvent::kDropped:
        return "dropped";
    }
    return "";
}

void LogPacket(LinkEvent event, const Packet& packet)
{
    std::string line = std::string("telk-node: ") + EventName(event) + ": SAD " + std::to_string(packet.source) +
                       " DAD " + std::to_string(packet.destination) + " NDB " + std::to_string(packet.count) + " EDM " +
                       std::to_string(packet.edm) + " ACK " + std::to_string(packet.ack) + " CMD " +
                       std::to_string(packet.cmd) + " DB";
    const std::size_t shown = std::min<std::size_t>(packet.count, kLoggedDataBytes);
    for (std::size_t index = 0; index < shown; ++index) {
        line += " " + std::to_string(packet.data[index]);
    }
    if (shown < packet.count) {
        line += " ...";
    }
    std::cerr << line << '\n';
}

void Log(const NodeSettings& settings, const std::string& text)
{
    if (settings.verbose) {
        std::cerr << "telk-node: " << text << '\n';
    }
}

class NodeLoop {
public:
    NodeLoop(const NodeSettings& settings, const Terminal& terminal, bool telnet)
        : settings_(settings), terminal_(terminal), link_(settings.behaviour, settings.link)
    {
        if (settings.verbose) {
            link_.SetObserver(LogPacket);
        }
        if (telnet) {
            // The board's side asks for the line it runs at and leaves the
            // modem lines to whoever watches them.
            rfc2217::SessionConfig config;
            config.dtr.reset();
            config.rts.reset();
            session_.emplace(config);
            session_->Start(std::chrono::steady_clock::now());
            TakeSessionOutput();
        }
    }

    // Returns the exit status.
    int Run(int signal_descriptor)
    {
        // A far end may have opened the line before the first poll; if not,
        // the hang-up stops the scan until one does.
        StartScanOnOpen();
        for (;;) {
            const Millis now = Now();
            if (session_) {
                session_->Expire(std::chrono::steady_clock::now());
                TakeSessionOutput();
            }
            link_.Tick(now);
            Collect(link_.TakeOutput(now));
            if (!WriteWaiting()) {
                return Ended();
            }

            pollfd watched[2] = {{signal_descriptor, POLLIN, 0}, {terminal_.Descriptor(), POLLIN, 0}};
            if (!unwritten_.empty()) {
                watched[1].events |= POLLOUT;
            }
            const nfds_t count = detached_ ? 1 : 2;
            if (::poll(watched, count, Timeout(now)) < 0 && errno != EINTR) {
                std::cerr << "telk-node: poll failed: " << std::strerror(errno) << '\n';
                return 1;
            }
            if (watched[0].revents != 0) {
                Log(settings_, "signal received, ending");
                return 0;
            }
            if (detached_) {
                CheckReattached();
                continue;
            }
            if ((watched[1].revents & POLLIN) != 0 && !ReadWaiting()) {
                return Ended();
            }
            if ((watched[1].revents & (POLLHUP | POLLERR)) != 0 && (watched[1].revents & POLLIN) == 0) {
                if (!FarEndGone()) {
                    return Ended();
                }
            }
        }
    }

private:
    int Timeout(Millis now) const
    {
        int timeout = -1;
        if (const auto wake = link_.NextWakeUp()) {
            timeout = static_cast<int>(std::clamp<Millis::rep>((*wake - now).count(), 0, 60'000));
        }
        if (detached_ && (timeout < 0 || timeout > kReattachCheckMs)) {
            timeout = kReattachCheckMs;
        }
        if (session_) {
            if (const auto deadline = session_->NextDeadline()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                const int session_timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
                timeout = timeout < 0 ? session_timeout : std::min(timeout, session_timeout);
            }
        }
        return timeout;
    }

    void Collect(const std::vector<std::uint8_t>& bytes)
    {
        if (detached_) {
            return;
        }
        // Dropping part of a Telnet stream would garble it; a server that
        // takes nothing holds the bytes in its socket's buffers instead.
        if (!session_ && unwritten_.size() + bytes.size() > kMaxUnwrittenBytes) {
            Log(settings_, "the far end takes no bytes; dropping " + std::to_string(unwritten_.size()));
            unwritten_.clear();
        }
        if (session_) {
            session_->SendData(bytes);
            TakeSessionOutput();
            return;
        }
        unwritten_.insert(unwritten_.end(), bytes.begin(), bytes.end());
    }

    void TakeSessionOutput()
    {
        const std::vector<std::uint8_t> outgoing = session_->TakeOutgoing();
        unwritten_.insert(unwritten_.end(), outgoing.begin(), outgoing.end());
        if (!warned_ && session_->Settled()) {
            warned_ = true;
            const std::string warning = rfc2217::SettingsWarning(session_->Report());
            if (!warning.empty()) {
                std::cerr << "telk-node: " << warning << '\n';
            }
        }
    }

    // False when the line has gone for good.
    bool WriteWaiting() { return WriteWaitingBytes(terminal_.Descriptor(), unwritten_) || FarEndGone(); }

    // False when the line has gone for good.
    bool ReadWaiting()
    {
        const bool open = ReadWaitingBytes(terminal_.Descriptor(), [&](std::span<const std::uint8_t> bytes) {
            if (!session_) {
                link_.Receive(bytes, Now());
                return;
            }
            session_->Receive(bytes, std::chrono::steady_clock::now());
            const std::vector<std::uint8_t> data = session_->TakeData();
            TakeSessionOutput();
            if (!data.empty()) {
                link_.Receive(data, Now());
            }
        });
        return open || FarEndGone();
    }

    // A created pseudo-terminal outlives its consoles: with the slave side
    // closed, the master hangs up and reads fail with EIO until the next
    // console opens it. Whatever was to be sent is then lost, and the scan
    // stops, so that the next console starts from a quiet line.
    // A device whose far end closes ends the node. False in that case.
    bool FarEndGone()
    {
        if (terminal_.TerminalKind() != Terminal::Kind::kPseudoTerminalMaster) {
            return false;
        }
        if (!detached_) {
            Log(settings_, "the console closed " + terminal_.Path() + "; waiting for the next one");
        }
        detached_ = true;
        unwritten_.clear();
        link_.DiscardOutput();
        link_.Behaviour().StopScan();
        return true;
    }

    void CheckReattached()
    {
        pollfd probe{terminal_.Descriptor(), POLLIN, 0};
        if (::poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP) == 0) {
            detached_ = false;
            Log(settings_, "the console opened " + terminal_.Path());
            StartScanOnOpen();
        }
    }

    void StartScanOnOpen()
    {
        if (!settings_.scan_on_open) {
            return;
        }
        Packet request;
        request.destination = link_.Behaviour().Address();
        request.source = *settings_.scan_on_open;
        request.cmd = 1;
        request.ack = kAckNoneOrPositive;
        request.count = 1;
        request.data[0] = kScanStart;
        link_.Behaviour().Handle(request, Now());
    }

    int Ended()
    {
        Log(settings_, "the far end of " + terminal_.Path() + " closed, ending");
        return 0;
    }

    const NodeSettings& settings_;
    const Terminal& terminal_;
    NodeLink link_;
    std::optional<rfc2217::Rfc2217Session> session_;
    std::vector<std::uint8_t> unwritten_;
    bool detached_ = false;
    bool warned_ = false;
};

Terminal OpenLine(const NodeSettings& settings)
{
    if (!settings.device) {
        return Terminal::CreatePseudoTerminal();
    }
    if (!NamesNetworkLine(*settings.device)) {
        return Terminal::OpenDevice(*settings.device);
    }
    // The command line has checked the URL.
    const LineUrl url = *ParseLineUrl(*settings.device).url;
    return Terminal::ConnectTcp(url.host, url.port, kConnectTimeoutMs, *settings.device);
}

int RunNode(const NodeSettings& settings)
{
    const pty::TerminationSignals termination;
    Terminal terminal = OpenLine(settings);
    const bool telnet = settings.device && NamesNetworkLine(*settings.device) &&
                        ParseLineUrl(*settings.device).url->scheme == LineScheme::kRfc2217;
    std::unique_ptr<SymbolicLink> link;
    if (settings.link_path) {
        link = std::make_unique<SymbolicLink>(terminal.Path(), *settings.link_path);
    }
    std::cout << terminal.Path() << std::endl;
    Log(settings, "address " + std::to_string(settings.behaviour.address) + ", " +
                      (settings.link.pacing ? "paced at " + std::to_string(settings.link.bits_per_second) + " bit/s"
                                            : "not paced"));
    NodeLoop loop(settings, terminal, telnet);
    return loop.Run(termination.Descriptor());
}

}  // namespace
}  // namespace telk::node

int main(int argc, char** argv)
{
    return telk::command_line::RunParsed("telk-node", argc, argv, telk::node::ParseCommandLine, telk::node::UsageText(),
                                         TELK_NODE_VERSION, telk::node::RunNode);
}
