// The simulated node's byte level: decoding, encoding, fault injection and
// output pacing.
#include "node_link.h"

#include <algorithm>
#include <array>

namespace telk::node {
namespace {

// Carries packets between line bytes and the node's behaviour. Receive decodes bytes and passes
// each packet on; answers and the scan packets from Tick both go through Send, which encodes them,
// applies the faults and queues what is left. With pacing, TakeOutput releases the queue by the
// time passed since busy_since_, and NextWakeUp works the same rule backwards. The times passed in
// must not run backwards.
constexpr std::uint64_t kMillisPerSecond = 1000;

}  // namespace

NodeLink::NodeLink(BehaviourOptions behaviour, LinkOptions options)
    : behaviour_(behaviour), options_(options), faults_(options.faults)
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
    // Ends because each packet moves the next scan on by a positive period, or past now when too
    // late.
    while (const auto packet = behaviour_.Tick(now)) {
        Send(*packet, now);
    }
}

void NodeLink::Send(const Packet& packet, Millis now)
{
    std::vector<std::uint8_t> bytes(kMaxFrameBytes);
    bytes.resize(EncodeFrame(packet, std::span<std::uint8_t, kMaxFrameBytes>(bytes.data(), kMaxFrameBytes)));
    if (bytes.empty()) {
        return;
    }
    // Faults come before queueing: a dropped frame leaves bytes empty, so it takes no line time.
    const FaultOutcome outcome = faults_.Apply(bytes);
    Queue(bytes, now);
    if (observer_) {
        observer_(outcome == FaultOutcome::kDropped     ? LinkEvent::kDropped
                  : outcome == FaultOutcome::kCorrupted ? LinkEvent::kSentCorrupted
                                                        : LinkEvent::kSent,
                  packet);
    }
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
    // At 9600 bit/s, 25 ms give 25 * 9600 / 10000 = 24 whole bytes.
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
            // Rounded up, since LineBytesDoneBy rounds down: at 9600 bit/s the first byte needs
            // 10000 / 9600 ms, so 2; waking at 1 would find nothing to take.
            byte_due += Millis(static_cast<Millis::rep>((bits + rate - 1) / rate));
        }
        wake = wake ? std::min(*wake, byte_due) : byte_due;
    }
    return wake;
}

// The pacing fields may stay as they are: the next Queue finds output_ empty and resets them.
void NodeLink::DiscardOutput() { output_.clear(); }

}  // namespace telk::node
