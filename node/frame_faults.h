// Faults put on frames as they go onto a line: every Nth frame dropped,
// every Nth made to fail its check, random bytes before each. The simulated
// node uses them on its own frames and the bus on the frames it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telk::node {

// The most noise bytes a command line may ask for before each frame.
inline constexpr std::size_t kMaxNoiseBytes = 4096;

// Each fault counts the frames sent (numbered from 1); 0 switches it off.
struct FaultOptions {
    unsigned corrupt_every = 0;   // every Nth frame fails its check
    unsigned drop_every = 0;      // every Nth frame is not sent
    std::size_t noise_bytes = 0;  // random non-delimiter bytes before each frame
    std::uint32_t noise_seed = 1;
};

bool FaultsOn(const FaultOptions& options);

enum class FaultOutcome { kSent, kCorrupted, kDropped };

struct FaultCounters {
    std::uint64_t frames_sent = 0;  // corrupted ones included
    std::uint64_t frames_corrupted = 0;
    std::uint64_t frames_dropped = 0;
    std::uint64_t noise_bytes = 0;
};

class FrameFaults {
public:
    explicit FrameFaults(FaultOptions options = {});

    // Takes one encoded frame as it is to be sent and leaves in bytes what
    // goes onto the line instead: nothing (dropped), or the noise followed
    // by the frame, corrupted when its turn has come.
    FaultOutcome Apply(std::vector<std::uint8_t>& bytes);

    const FaultCounters& Counters() const { return counters_; }

private:
    FaultOptions options_;
    FaultCounters counters_;
    std::uint64_t frame_number_ = 0;
    std::uint32_t noise_state_;
};

// Changes one byte of an encoded frame so that it still unstuffs but fails
// its check. Returns false if the frame has no byte that can be changed.
bool CorruptCheck(std::span<std::uint8_t> frame);

}  // namespace telk::node
