// The shared line itself, as plain code on a time given by the caller: every
// byte an endpoint sends takes its time on the wire and then reaches every
// other endpoint (and the sender too with echo); bytes of two senders whose
// wire time overlaps collide and arrive damaged, as the wired-AND of all the
// bytes they overlapped; the line's own faults hit whole frames on their way
// to the wire. docs/bus.md describes the model with a worked example.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_faults.h"

namespace telk::bus {

// A steady time; only differences matter.
using Nanos = std::chrono::nanoseconds;
using EndpointId = std::size_t;

inline constexpr unsigned kDefaultBitsPerSecond = 9600;
// Start bit, eight data bits, stop bit.
inline constexpr unsigned kBitsPerLineByte = 10;

struct BusOptions {
    bool pacing = true;  // false: bytes take no time and never collide
    unsigned bits_per_second = kDefaultBitsPerSecond;
    bool echo = false;  // senders hear their own bytes
    // Counted over the frames all endpoints send, in the order they are
    // complete; while any is on, an endpoint's bytes wait for the end of
    // their frame before they go onto the wire.
    node::FaultOptions faults = {};
};

struct EndpointCounters {
    std::uint64_t bytes_sent = 0;      // onto the wire
    std::uint64_t bytes_received = 0;  // delivered to this endpoint
    std::uint64_t bytes_collided = 0;  // of its own bytes, damaged by another sender's
    std::uint64_t frames_collided = 0; // of its own frames, with a damaged byte
};

struct LineCounters {
    // Stretches of time in which two or more senders were on the wire.
    std::uint64_t collisions = 0;
    node::FaultCounters faults;
};

// One frame as it went over the wire from one sender, for the capture: its
// bytes as listeners received them, from opening to closing delimiter (a
// run of bytes outside any frame comes as one, too).
struct WireFrame {
    EndpointId from = 0;
    Nanos end{0};           // when its last byte was off the wire
    Nanos delivered_at{0};  // the time given to the Advance that delivered it
    std::vector<std::uint8_t> bytes;
    bool collided = false;
};

class BusModel {
public:
    using Deliver = std::function<void(EndpointId to, std::span<const std::uint8_t> bytes)>;

    explicit BusModel(BusOptions options = {});

    EndpointId AddEndpoint(std::string name);
    const std::string& Name(EndpointId endpoint) const { return endpoints_[endpoint].name; }
    std::size_t EndpointCount() const { return endpoints_.size(); }

    // Takes the bytes an endpoint wrote at time now. Times never go back.
    void Send(EndpointId from, std::span<const std::uint8_t> bytes, Nanos now);

    // Hands to deliver, in the order their wire time ended, every byte whose
    // wire time is over by now, each listener's bytes together.
    void Advance(Nanos now, const Deliver& deliver);

    // When the next byte's wire time ends.
    std::optional<Nanos> NextWakeUp() const;

    // The frames finished since the last call; with flush, also the bytes
    // of a frame still open (at the end of a capture).
    std::vector<WireFrame> TakeFrames(bool flush = false);

    // Bytes the endpoint has sent that have not left the wire yet.
    std::size_t Waiting(EndpointId endpoint) const
    {
        return endpoints_[endpoint].in_flight.size() + endpoints_[endpoint].framing.size();
    }

    Nanos ByteTime() const { return byte_time_; }
    const EndpointCounters& Counters(EndpointId endpoint) const { return endpoints_[endpoint].counters; }
    const LineCounters& Line() const { return line_; }

private:
    struct WireByte {
        std::uint8_t value;
        Nanos start;
        Nanos end;
        std::uint64_t written;  // bytes ending at once leave in the order they were written
    };
    struct Endpoint {
        std::string name;
        EndpointCounters counters;
        std::vector<std::uint8_t> framing;  // bytes held for the line's faults
        std::deque<WireByte> in_flight;     // on the wire or waiting their turn
        Nanos free_at{0};                   // when its last byte leaves the wire
        std::deque<WireByte> recent;        // the last bytes off the wire, for overlaps
        WireFrame capturing;
        bool captured_content = false;  // the frame being captured has more than delimiters
    };

    void PutOnWire(Endpoint& endpoint, std::span<const std::uint8_t> bytes, Nanos now);
    void HoldForFaults(Endpoint& endpoint, std::span<const std::uint8_t> bytes, Nanos now);
    // The byte as listeners receive it, and whether another sender damaged it.
    std::pair<std::uint8_t, bool> Received(EndpointId from, const WireByte& byte);
    void Capture(EndpointId from, std::uint8_t sent, std::uint8_t value, bool collided, Nanos end, Nanos now);

    BusOptions options_;
    Nanos byte_time_;
    node::FrameFaults faults_;
    std::vector<Endpoint> endpoints_;
    LineCounters line_;
    Nanos collision_until_{-1};
    std::uint64_t written_ = 0;
    std::vector<WireFrame> frames_;
    std::vector<std::vector<std::uint8_t>> outgoing_;  // per listener, within one Advance
};

}  // namespace telk::bus
