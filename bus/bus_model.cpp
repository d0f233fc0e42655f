// The line's delivery, timing, collisions and faults.
#include "bus_model.h"

#include <algorithm>

#include "codec.h"

namespace telk::bus {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// The last bytes off the wire that a later byte can still overlap: one
// suffices for bytes of equal length; two leave room.
constexpr std::size_t kRecentBytes = 2;
// A run of bytes with no delimiter is cut into captured pieces of this size.
constexpr std::size_t kLongestCapturedRun = 4096;

bool HasContent(const std::vector<std::uint8_t>& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != kDelimiter; });
}

}  // namespace

BusModel::BusModel(BusOptions options)
    : options_(options),
      byte_time_(options.pacing ? kBitsPerLineByte * kNanosPerSecond / std::max(1u, options.bits_per_second) : 0),
      faults_(options.faults)
{
}

EndpointId BusModel::AddEndpoint(std::string name)
{
    endpoints_.emplace_back();
    endpoints_.back().name = std::move(name);
    endpoints_.back().capturing.from = endpoints_.size() - 1;
    outgoing_.emplace_back();
    return endpoints_.size() - 1;
}

void BusModel::Send(EndpointId from, std::span<const std::uint8_t> bytes, Nanos now)
{
    Endpoint& endpoint = endpoints_[from];
    if (node::FaultsOn(options_.faults)) {
        HoldForFaults(endpoint, bytes, now);
    } else {
        PutOnWire(endpoint, bytes, now);
    }
}

void BusModel::HoldForFaults(Endpoint& endpoint, std::span<const std::uint8_t> bytes, Nanos now)
{
    // A frame runs from an opening to a closing delimiter; bytes outside
    // one and surplus delimiters go on unchanged.
    for (const std::uint8_t byte : bytes) {
        std::vector<std::uint8_t>& frame = endpoint.framing;
        if (byte != kDelimiter) {
            if (frame.empty()) {
                PutOnWire(endpoint, std::span(&byte, 1), now);
            } else {
                frame.push_back(byte);
            }
        } else if (HasContent(frame)) {
            frame.push_back(byte);
            const node::FaultOutcome outcome = faults_.Apply(frame);
            line_.faults = faults_.Counters();
            if (outcome != node::FaultOutcome::kDropped) {
                PutOnWire(endpoint, frame, now);
            }
            frame.clear();
        } else if (frame.empty()) {
            frame.push_back(byte);
        } else {
            PutOnWire(endpoint, std::span(&byte, 1), now);
        }
    }
}

void BusModel::PutOnWire(Endpoint& endpoint, std::span<const std::uint8_t> bytes, Nanos now)
{
    for (const std::uint8_t value : bytes) {
        // A sender's bytes follow one another without a gap while it has
        // more; an idle sender's next byte starts when it is written.
        const Nanos start = std::max(now, endpoint.free_at);
        endpoint.free_at = start + byte_time_;
        endpoint.in_flight.push_back({value, start, endpoint.free_at, written_++});
    }
    endpoint.counters.bytes_sent += bytes.size();
}

std::pair<std::uint8_t, bool> BusModel::Received(EndpointId from, const WireByte& byte)
{
    std::uint8_t value = byte.value;
    bool collided = false;
    Nanos overlap_end = byte.end;
    const auto overlaps = [&](const WireByte& other) {
        if (other.start < byte.end && byte.start < other.end) {
            // A low bit from any sender holds the line low.
            value &= other.value;
            collided = true;
            overlap_end = std::max(overlap_end, other.end);
        }
    };
    for (EndpointId index = 0; index < endpoints_.size(); ++index) {
        if (index == from) {
            continue;
        }
        std::for_each(endpoints_[index].recent.begin(), endpoints_[index].recent.end(), overlaps);
        for (const WireByte& other : endpoints_[index].in_flight) {
            if (other.start >= byte.end) {
                break;
            }
            overlaps(other);
        }
    }
    if (collided) {
        // Overlaps that follow one another without a gap are one collision.
        if (byte.start > collision_until_) {
            ++line_.collisions;
        }
        collision_until_ = std::max(collision_until_, overlap_end);
        ++endpoints_[from].counters.bytes_collided;
    }
    return {value, collided};
}

void BusModel::Advance(Nanos now, const Deliver& deliver)
{
    for (;;) {
        // The sender whose byte leaves the wire first.
        std::optional<EndpointId> first;
        for (EndpointId index = 0; index < endpoints_.size(); ++index) {
            const auto& flight = endpoints_[index].in_flight;
            if (flight.empty() || flight.front().end > now) {
                continue;
            }
            if (!first) {
                first = index;
                continue;
            }
            const WireByte& best = endpoints_[*first].in_flight.front();
            if (std::pair(flight.front().end, flight.front().written) < std::pair(best.end, best.written)) {
                first = index;
            }
        }
        if (!first) {
            break;
        }
        Endpoint& sender = endpoints_[*first];
        const WireByte byte = sender.in_flight.front();
        sender.in_flight.pop_front();
        const auto [value, collided] = Received(*first, byte);
        sender.recent.push_back(byte);
        if (sender.recent.size() > kRecentBytes) {
            sender.recent.pop_front();
        }
        for (EndpointId listener = 0; listener < endpoints_.size(); ++listener) {
            if (listener != *first || options_.echo) {
                outgoing_[listener].push_back(value);
            }
        }
        Capture(*first, byte.value, value, collided, byte.end, now);
    }
    for (EndpointId listener = 0; listener < endpoints_.size(); ++listener) {
        std::vector<std::uint8_t>& bytes = outgoing_[listener];
        if (!bytes.empty()) {
            endpoints_[listener].counters.bytes_received += bytes.size();
            deliver(listener, bytes);
            bytes.clear();
        }
    }
}

void BusModel::Capture(EndpointId from, std::uint8_t sent, std::uint8_t value, bool collided, Nanos end, Nanos now)
{
    // Frames are cut where the sender put its delimiters, so that one frame
    // stays one however a collision damaged it.
    Endpoint& sender = endpoints_[from];
    WireFrame& frame = sender.capturing;
    const auto finish = [&] {
        if (frame.collided) {
            ++endpoints_[from].counters.frames_collided;
        }
        frames_.push_back(std::move(frame));
        frame = WireFrame{};
        frame.from = from;
    };
    if (sent == kDelimiter && !sender.captured_content && !frame.bytes.empty()) {
        // A delimiter after a lone one: the first was surplus.
        finish();
    }
    const bool closes = sent == kDelimiter && sender.captured_content;
    sender.captured_content = sent != kDelimiter;
    frame.bytes.push_back(value);
    frame.collided = frame.collided || collided;
    frame.end = end;
    frame.delivered_at = now;
    if (closes || frame.bytes.size() >= kLongestCapturedRun) {
        finish();
    }
}

std::optional<Nanos> BusModel::NextWakeUp() const
{
    std::optional<Nanos> wake;
    for (const Endpoint& endpoint : endpoints_) {
        if (!endpoint.in_flight.empty()) {
            const Nanos end = endpoint.in_flight.front().end;
            wake = wake ? std::min(*wake, end) : end;
        }
    }
    return wake;
}

std::vector<WireFrame> BusModel::TakeFrames(bool flush)
{
    if (flush) {
        for (Endpoint& endpoint : endpoints_) {
            if (!endpoint.capturing.bytes.empty()) {
                const EndpointId from = endpoint.capturing.from;
                frames_.push_back(std::move(endpoint.capturing));
                endpoint.captured_content = false;
                endpoint.capturing = WireFrame{};
                endpoint.capturing.from = from;
            }
        }
    }
    std::vector<WireFrame> taken;
    taken.swap(frames_);
    return taken;
}

}  // namespace telk::bus
