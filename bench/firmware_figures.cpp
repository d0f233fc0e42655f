// Prints the firmware's figures measured on the simulator: the deepest stack
// and the answer latency after a round of every kind of request (the
// longest echo included) and after a stream of requests written at once,
// how fast --fast runs busy and idle, then the pacing over a paced scan.
//   firmware_figures [ROUNDS] [SCAN_SECONDS]
// scripts/firmware-figures runs it with avr-size.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "codec.h"
#include "harness_process.h"

namespace {

using telk::Packet;
using telk::testing::Harness;

Packet Request(std::uint8_t cmd, std::vector<std::uint8_t> data)
{
    Packet packet;
    packet.destination = 4;
    packet.source = 1;
    packet.ack = telk::kAckRequested;
    packet.cmd = cmd;
    packet.count = static_cast<std::uint16_t>(data.size());
    std::copy(data.begin(), data.end(), packet.data.begin());
    return packet;
}

// One harness run per kind of traffic, so each latency figure is its own.
int Traffic(const char* label, const std::vector<Packet>& requests, int rounds)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", "--report"});
    if (!harness.Attach()) return 1;
    int answered = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Packet& request : requests) {
            harness.Send(request);
            if (harness.Next()) ++answered;
        }
    }
    harness.Stop(SIGINT);
    std::cout << "== " << label << ": " << answered << " requests answered of " << rounds * requests.size() << ", "
              << harness.Rejected() << " frames rejected\n"
              << harness.Errors();
    return 0;
}

// Requests written at once, as a script on a board's line would: a request
// then arrives while the previous answer goes out, which is where the stack
// is deepest, and the firmware sends without pause, which is where --fast
// is slowest.
int Stream(std::size_t requests)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", "--report"});
    if (!harness.Attach()) return 1;
    std::vector<std::uint8_t> stream;
    std::array<std::uint8_t, telk::kMaxFrameBytes> frame{};
    const std::size_t length = telk::EncodeFrame(Request(1, {128, 0, 0, 0, 0}), frame);
    for (std::size_t i = 0; i < requests; ++i) stream.insert(stream.end(), frame.begin(), frame.begin() + length);
    harness.SendBytes(stream);
    std::size_t answered = 0;
    while (answered < requests && harness.Next(std::chrono::seconds(2))) ++answered;
    harness.Stop(SIGINT);
    std::cout << "== " << requests << " requests written at once: " << answered << " answered, " << harness.Rejected()
              << " frames rejected\n"
              << harness.Errors();
    return 0;
}

// --fast with the console's side open and nothing said: the firmware sleeps
// between its timer ticks.
int IdleFast(int seconds)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", "--report"});
    if (!harness.Attach()) return 1;
    harness.Next(std::chrono::seconds(seconds));
    harness.Stop(SIGINT);
    std::cout << "== --fast, idle for " << seconds << " s\n" << harness.Errors();
    return 0;
}

int Pacing(int seconds)
{
    Harness harness(TELK_AVR_PROGRAM, {"--report"});
    if (!harness.Attach()) return 1;
    harness.Send(Request(1, {255, 0, 0, 0, 0}));
    if (!harness.Next()) return 1;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    int scans = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (harness.Next(end - std::chrono::steady_clock::now())) ++scans;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    harness.Stop(SIGINT);
    std::cout << "== paced scan: " << scans << " scan packets in " << wall << " s of wall time: " << scans / wall
              << " a second (100 ms period: 10)\n"
              << harness.Errors();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    try {
        const std::vector<Packet> console_requests = {
            Request(1, {128, 0, 0, 0, 0}),
            Request(1, {146, 7, 0, 255, 42}),
            Request(1, {18, 0, 0, 0, 0}),
            Request(1, {77, 1, 2, 3, 4}),
            Request(1, {}),
            Request(0, {42, 0, 0, 0, 0}),
        };
        const std::vector<Packet> longest = {Request(0, std::vector<std::uint8_t>(telk::kMaxDataBytes, 0x5A))};
        constexpr std::size_t kStreamedRequests = 300;
        constexpr int kIdleSeconds = 3;
        return Traffic("the console's requests", console_requests, rounds) != 0 ||
               Traffic("the longest data packet echoed", longest, rounds) != 0 || Stream(kStreamedRequests) != 0 ||
               IdleFast(kIdleSeconds) != 0 || Pacing(seconds) != 0;
    } catch (const std::exception& error) {
        std::cerr << "firmware_figures: " << error.what() << '\n';
        return 1;
    }
}
