// Frame faults: which frame is hit, the corrupted check, the noise.
#include "frame_faults.h"

#include <algorithm>
#include <optional>

#include "codec.h"

namespace telk::node {
namespace {

std::uint32_t NextRandom(std::uint32_t& state)
{
    // xorshift32: cheap, repeatable from its seed, never zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

bool IsNth(std::uint64_t number, unsigned every) { return every != 0 && number % every == 0; }

}  // namespace

bool FaultsOn(const FaultOptions& options)
{
    return options.corrupt_every != 0 || options.drop_every != 0 || options.noise_bytes != 0;
}

bool CorruptCheck(std::span<std::uint8_t> frame)
{
    // Walk the stuffing code bytes and change the last byte that is not one:
    // the frame keeps its shape, so the receiver gets as far as the check.
    // A change of one byte always fails a CRC-16.
    if (frame.size() < 3) {
        return false;
    }
    const std::size_t end = frame.size() - 1;
    std::optional<std::size_t> last_content;
    std::size_t code_at = 1;
    while (code_at < end && frame[code_at] != kDelimiter) {
        const std::size_t run_end = std::min<std::size_t>(code_at + frame[code_at], end);
        if (run_end > code_at + 1) {
            last_content = run_end - 1;
        }
        code_at = run_end;
    }
    if (!last_content) {
        return false;
    }
    std::uint8_t& byte = frame[*last_content];
    // Any change but to the delimiter, which would split the frame.
    byte ^= byte == 0x80 ? 0x01 : 0x80;
    return true;
}

FrameFaults::FrameFaults(FaultOptions options)
    : options_(options), noise_state_(options.noise_seed == 0 ? 1 : options.noise_seed)
{
}

FaultOutcome FrameFaults::Apply(std::vector<std::uint8_t>& bytes)
{
    ++frame_number_;
    if (IsNth(frame_number_, options_.drop_every)) {
        ++counters_.frames_dropped;
        bytes.clear();
        return FaultOutcome::kDropped;
    }
    const bool corrupted = IsNth(frame_number_, options_.corrupt_every) && CorruptCheck(bytes);
    if (corrupted) {
        ++counters_.frames_corrupted;
    }
    std::vector<std::uint8_t> noise(options_.noise_bytes);
    for (std::uint8_t& byte : noise) {
        byte = static_cast<std::uint8_t>(1 + NextRandom(noise_state_) % 255);
    }
    bytes.insert(bytes.begin(), noise.begin(), noise.end());
    counters_.noise_bytes += noise.size();
    ++counters_.frames_sent;
    return corrupted ? FaultOutcome::kCorrupted : FaultOutcome::kSent;
}

}  // namespace telk::node
