// The simulated node's byte level: decoding, encoding, fault injection and
// output pacing.
#include "node_link.h"

#include <algorithm>
#include <array>

namespace telk::node {
namespace {

constexpr std::uint64_t kMillisPerSecond = 1000;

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

NodeLink::NodeLink(BehaviourOptions behaviour, LinkOptions options)
    : behaviour_(behaviour), options_(options),
      noise_state_(options.faults.noise_seed == 0 ? 1 : options.faults.noise_seed)
{
}

void NodeLink::Receive(std::span<const std::uint8_t> bytes, Millis now)
{
    decoder_.FeedChunk(bytes, [&](const Packet& packet) {
        if (observer_) {
            observer_(LinkEvent::kReceived, packet);
        }
        if (const auto answer = behaviour_.Handle(packet, now)) {
            Send(*answer, now);
        }
    });
}

void NodeLink::Tick(Millis now)
{
    while (const auto packet = behaviour_.Tick(now)) {
        Send(*packet, now);
    }
}

void NodeLink::Send(const Packet& packet, Millis now)
{
    ++frame_number_;
    if (IsNth(frame_number_, options_.faults.drop_every)) {
        ++counters_.frames_dropped;
        if (observer_) {
            observer_(LinkEvent::kDropped, packet);
        }
        return;
    }
    std::array<std::uint8_t, kMaxFrameBytes> frame;
    const std::size_t length = EncodeFrame(packet, frame);
    if (length == 0) {
        return;
    }
    const bool corrupted =
        IsNth(frame_number_, options_.faults.corrupt_every) && CorruptCheck(std::span(frame.data(), length));
    if (corrupted) {
        ++counters_.frames_corrupted;
    }
    QueueNoise(now);
    Queue(std::span(frame.data(), length), now);
    ++counters_.frames_sent;
    if (observer_) {
        observer_(corrupted ? LinkEvent::kSentCorrupted : LinkEvent::kSent, packet);
    }
}

void NodeLink::QueueNoise(Millis now)
{
    std::vector<std::uint8_t> noise(options_.faults.noise_bytes);
    for (std::uint8_t& byte : noise) {
        byte = static_cast<std::uint8_t>(1 + NextRandom(noise_state_) % 255);
    }
    Queue(noise, now);
    counters_.noise_bytes += noise.size();
}

void NodeLink::Queue(std::span<const std::uint8_t> bytes, Millis now)
{
    if (bytes.empty()) {
        return;
    }
    if (output_.empty()) {
        // The line has been idle: these bytes start a new busy stretch.
        busy_since_ = now;
        released_in_busy_ = 0;
    }
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

std::uint64_t NodeLink::LineBytesDoneBy(Millis now) const
{
    if (now <= busy_since_) {
        return 0;
    }
    const auto elapsed = static_cast<std::uint64_t>((now - busy_since_).count());
    return elapsed * options_.bits_per_second / (kBitsPerLineByte * kMillisPerSecond);
}

std::vector<std::uint8_t> NodeLink::TakeOutput(Millis now)
{
    std::size_t count = output_.size();
    if (options_.pacing) {
        const std::uint64_t due = LineBytesDoneBy(now) - released_in_busy_;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, due));
    }
    std::vector<std::uint8_t> bytes(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
    released_in_busy_ += count;
    return bytes;
}

std::optional<Millis> NodeLink::NextWakeUp() const
{
    std::optional<Millis> wake = behaviour_.NextScanDue();
    if (!output_.empty()) {
        Millis byte_due = busy_since_;
        if (options_.pacing) {
            // The first whole millisecond by which one more byte is done.
            const std::uint64_t bits = (released_in_busy_ + 1) * kBitsPerLineByte * kMillisPerSecond;
            const std::uint64_t rate = options_.bits_per_second;
            byte_due += Millis(static_cast<Millis::rep>((bits + rate - 1) / rate));
        }
        wake = wake ? std::min(*wake, byte_due) : byte_due;
    }
    return wake;
}

void NodeLink::DiscardOutput() { output_.clear(); }

}  // namespace telk::node
