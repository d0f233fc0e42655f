// The simulated node's side of the serial line: line bytes in, decoded
// packets to the behaviour, its answers and scan packets encoded, faults
// injected on request, and the output released at the pace of a real line.
// All timing comes from the caller's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "codec.h"
#include "frame_faults.h"
#include "node_behaviour.h"

namespace telk::node {

inline constexpr unsigned kDefaultBitsPerSecond = 9600;
// Start bit, eight data bits, stop bit.
inline constexpr unsigned kBitsPerLineByte = 10;

struct LinkOptions {
    bool pacing = true;
    unsigned bits_per_second = kDefaultBitsPerSecond;  // positive
    // Counted over the frames the node sends, answers and scan packets alike.
    FaultOptions faults;
};

// frames_sent: queued for output, corrupted ones included.
using LinkCounters = FaultCounters;

enum class LinkEvent { kReceived, kSent, kSentCorrupted, kDropped };

class NodeLink {
public:
    // Sees each valid packet that arrives, whatever its address, and each
    // packet the node sends or drops, for logging.
    using PacketObserver = std::function<void(LinkEvent, const Packet&)>;

    explicit NodeLink(BehaviourOptions behaviour = {}, LinkOptions options = {});

    // Takes line bytes that arrived at time now and queues the answers.
    void Receive(std::span<const std::uint8_t> bytes, Millis now);

    // Queues the scan packet due at time now, if any.
    void Tick(Millis now);

    // The output bytes whose line time is over at time now, in order.
    // Without pacing, everything queued.
    std::vector<std::uint8_t> TakeOutput(Millis now);

    // The earliest time at which Tick or TakeOutput has something new.
    std::optional<Millis> NextWakeUp() const;

    // Forgets the output not yet taken, e.g. when nobody is listening.
    void DiscardOutput();

    bool OutputPending() const { return !output_.empty(); }

    void SetObserver(PacketObserver observer) { observer_ = std::move(observer); }

    NodeBehaviour& Behaviour() { return behaviour_; }
    const NodeBehaviour& Behaviour() const { return behaviour_; }
    const LinkCounters& Counters() const { return faults_.Counters(); }
    // For tests: what the decoder made of the bytes it was given.
    DecoderCounters ReceiveCounters() const { return decoder_.counters(); }

private:
    void Send(const Packet& packet, Millis now);
    void Queue(std::span<const std::uint8_t> bytes, Millis now);
    // Bytes whose line time is over by now since the line became busy.
    std::uint64_t LineBytesDoneBy(Millis now) const;

    NodeBehaviour behaviour_;
    LinkOptions options_;
    Decoder decoder_;
    PacketObserver observer_;
    FrameFaults faults_;

    std::deque<std::uint8_t> output_;
    Millis busy_since_{0};                // when the oldest queued byte began on the line
    std::uint64_t released_in_busy_ = 0;  // bytes taken since busy_since_
};

}  // namespace telk::node
