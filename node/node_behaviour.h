// What a simulated T.E.L.K node does with the packets addressed to it: four
// rows of register bytes, register reads and writes, a ping, scanning, a
// change of address, and negative answers to the rest. The answers come from
// the node core that the firmware runs too; this class adds whole packets and
// the scan's timing on a time given by the caller, so that it runs the same
// under a real or a test clock. docs/node.md describes every answer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "codec.h"
#include "node_core.h"

namespace telk::node {

// A steady time in milliseconds; only differences matter.
using Millis = std::chrono::milliseconds;

inline constexpr std::uint16_t kDefaultAddress = 4;
inline constexpr Millis kDefaultScanPeriod{100};
// The longest scan period a command line may ask for: an hour.
inline constexpr Millis kMaxScanPeriod{3'600'000};

inline constexpr std::size_t kRegisterRows = 4;
inline constexpr std::size_t kRegistersPerRow = 4;
using RegisterRow = std::array<std::uint8_t, kRegistersPerRow>;
using Registers = std::array<RegisterRow, kRegisterRows>;

// Command bytes (the first data byte of a command packet).
inline constexpr std::uint8_t kReadRow0 = 16;    // 16..19 read rows 0..3
inline constexpr std::uint8_t kWriteRow0 = 144;  // 144..147 write rows 0..3
inline constexpr std::uint8_t kPing = 128;
inline constexpr std::uint8_t kSetAddress = 160;
inline constexpr std::uint8_t kScanStop = 254;
inline constexpr std::uint8_t kScanStart = 255;

// The command-mode bit of the node's own packets: it never sends commands.
inline constexpr std::uint8_t kDataMode = 0;

// Register answers and scan packets carry this many data bytes.
inline constexpr std::uint16_t kAnswerDataBytes = 1 + kRegistersPerRow;

struct BehaviourOptions {
    std::uint16_t address = kDefaultAddress;
    Millis scan_period = kDefaultScanPeriod;  // positive
};

// How late a scan may fall and still catch up: three periods, and at
// least 50 ms so that a millisecond period survives a late wake-up.
inline constexpr int kScanCatchUpPeriods = 3;
inline constexpr std::chrono::milliseconds kScanCatchUpWindow{50};

class NodeBehaviour {
public:
    explicit NodeBehaviour(BehaviourOptions options = {});

    // Acts on one decoded packet seen on the line at time now; returns the
    // answer to send, if any.
    std::optional<Packet> Handle(const Packet& request, Millis now);

    // Returns the scan packet due at time now, if one is, at most one per
    // call. A caller late by up to kScanCatchUpPeriods periods (or
    // kScanCatchUpWindow) gets the missed packets from its next calls, so the
    // cadence holds; later than that the missed ones are dropped and a new
    // period starts at now.
    std::optional<Packet> Tick(Millis now);

    // When Tick next has a scan packet, while scanning.
    std::optional<Millis> NextScanDue() const;

    void StopScan();
    bool Scanning() const { return core_.scanning != 0; }

    std::uint16_t Address() const { return core_.address; }
    Registers RegisterBytes() const;

private:
    BehaviourOptions options_;
    node_core core_{};
    Millis next_scan_{0};
};

// Copies the header fields of a core packet into packet; the core answers in
// place, so the data bytes are already there.
void TakeHeader(const node_packet& view, Packet& packet);

}  // namespace telk::node
