// Feeds the same frames, at the same rate, to several programs through
// pseudo-terminal pairs of their own, for scripts/bench-peer. Each --link
// PATH becomes the path of one pair's terminal side. Commands on standard
// input, one a line:
//   rate N     frames per second from now on (0: none)
//   report     prints "LINK frames=N pending=BYTES" for every link
// End of input ends the program.
//
//   peer_feed --link PATH [--link PATH...] [--destination N] [--source N]
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes waiting for a reader are kept up to this much, then the program
// that does not keep up loses frames and the report shows it.
constexpr std::size_t kMaxPendingBytes = 1 << 20;
constexpr auto kPeriod = std::chrono::milliseconds(1);

struct Link {
    std::string path;
    int master = -1;
    int terminal = -1;  // held open so that the pair lives while programs reopen it
    std::string pending;
    std::uint64_t frames = 0;
    std::uint64_t lost_frames = 0;
};

void OpenLink(Link& link)
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&link.master, &link.terminal, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    fcntl(link.master, F_SETFL, fcntl(link.master, F_GETFL) | O_NONBLOCK);
    unlink(link.path.c_str());
    if (symlink(name, link.path.c_str()) != 0) {
        std::perror(link.path.c_str());
        std::exit(1);
    }
}

// A scan-like packet whose data bytes count the frames, so that frames differ.
std::vector<std::uint8_t> Frame(std::uint16_t destination, std::uint16_t source, std::uint64_t number)
{
    telk::Packet packet;
    packet.destination = destination;
    packet.source = source;
    packet.ack = 0;
    packet.cmd = 255;
    packet.count = 5;
    for (int i = 0; i < 5; ++i) packet.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (8 * i));
    std::array<std::uint8_t, telk::kMaxFrameBytes> out{};
    const std::size_t length = telk::EncodeFrame(packet, out);
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)};
}

void Flush(Link& link)
{
    std::array<char, 4096> discard{};
    // Whatever the program writes is read and dropped, so it never blocks.
    while (read(link.master, discard.data(), discard.size()) > 0) {}
    while (!link.pending.empty()) {
        const ssize_t written = write(link.master, link.pending.data(), link.pending.size());
        if (written <= 0) break;
        link.pending.erase(0, static_cast<std::size_t>(written));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Link> links;
    std::uint16_t destination = 1;
    std::uint16_t source = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--link") {
            links.emplace_back().path = argv[i + 1];
        } else if (option == "--destination") {
            destination = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
        } else if (option == "--source") {
            source = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (links.empty()) {
        std::fprintf(stderr, "usage: peer_feed --link PATH [--link PATH...] [--destination N] [--source N]\n");
        return 2;
    }
    for (Link& link : links) OpenLink(link);
    std::printf("ready\n");
    std::fflush(stdout);

    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    std::string input;
    double rate = 0;
    auto rate_since = Clock::now();
    std::uint64_t sent_since = 0;
    std::uint64_t number = 0;
    auto next = Clock::now();
    for (;;) {
        std::array<char, 256> chunk{};
        const ssize_t got = read(STDIN_FILENO, chunk.data(), chunk.size());
        if (got == 0) break;
        if (got > 0) input.append(chunk.data(), static_cast<std::size_t>(got));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
            std::istringstream command(input.substr(0, end));
            std::string verb;
            command >> verb;
            if (verb == "rate") {
                command >> rate;
                rate_since = Clock::now();
                sent_since = 0;
            } else if (verb == "report") {
                for (const Link& link : links) {
                    std::printf("%s frames=%llu lost=%llu pending=%zu\n", link.path.c_str(),
                                static_cast<unsigned long long>(link.frames),
                                static_cast<unsigned long long>(link.lost_frames), link.pending.size());
                }
                std::fflush(stdout);
            }
        }

        const double elapsed = std::chrono::duration<double>(Clock::now() - rate_since).count();
        const auto due = static_cast<std::uint64_t>(rate * elapsed);
        for (; sent_since < due; ++sent_since) {
            const std::vector<std::uint8_t> frame = Frame(destination, source, number++);
            for (Link& link : links) {
                if (link.pending.size() + frame.size() > kMaxPendingBytes) {
                    ++link.lost_frames;
                    continue;
                }
                link.pending.append(frame.begin(), frame.end());
                ++link.frames;
            }
        }
        for (Link& link : links) Flush(link);

        next += kPeriod;
        const auto now = Clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
    for (const Link& link : links) unlink(link.path.c_str());
    return 0;
}
