// The packet library's one instance: this station's address, its bounded
// transmit, receive and monitor queues and its link statistics, on top of
// the line codec. The C entry points of libtelk.so wrap one Station; tests
// and tools may create their own. Not thread-safe: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <vector>

#include "codec.h"
#include "telk_api.h"
#include "telk_records.h"

namespace telk {

// A day-count date: whole days since 1899-12-30 plus the time of day as fraction.
double DayCountDate(int year, int month, int day, int hour, int minute, double second);

// The current local time as a day-count date. Caches the local calendar
// second so that the time zone is looked up once per second, not once per
// frame.
class SystemClock {
public:
    double operator()();

private:
    std::time_t cached_second_ = -1;
    double cached_date_ = 0.0;
};

// Whether a packet with these record fields can be encoded: addresses and
// NDB within their ranges, a supported EDM. The one check of every way in.
bool FieldsCanTravel(std::int32_t destination, std::int32_t source, std::int16_t count, std::uint8_t edm);

// The record handed out for packet, stamped time.
void FillRecord(const Packet& packet, double time, PacketRecord& record);

// A fixed-capacity first-in first-out queue that never allocates after
// construction.
template <typename Item>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : slots_(capacity) {}

    // A free slot at the back to fill in place, or nullptr when full.
    Item* PushSlot()
    {
        if (size_ == slots_.size()) {
            return nullptr;
        }
        std::size_t index = head_ + size_;
        if (index >= slots_.size()) {
            index -= slots_.size();
        }
        ++size_;
        return &slots_[index];
    }
    const Item& Front() const { return slots_[head_]; }
    void Pop()
    {
        if (++head_ == slots_.size()) {
            head_ = 0;
        }
        --size_;
    }
    bool Empty() const { return size_ == 0; }
    bool Full() const { return size_ == slots_.size(); }

private:
    std::vector<Item> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

class Station {
public:
    using Clock = std::function<double()>;

    static constexpr std::size_t kTransmitQueueSize = TELK_TRANSMIT_QUEUE_SIZE;
    static constexpr std::size_t kReceiveQueueSize = TELK_RECEIVE_QUEUE_SIZE;
    static constexpr std::size_t kMonitorQueueSize = TELK_MONITOR_QUEUE_SIZE;

    // Statistics count from the moment of construction (clock's reading).
    explicit Station(Clock clock = SystemClock());

    void SetAddress(std::uint16_t address) { address_ = address; }

    // Queues one frame from request, sent from this station's address.
    // False, with nothing queued, when the request cannot travel or the
    // transmit queue is full.
    bool Send(const TxRequest& request);

    // Moves the oldest queued frame into frame and a copy of its packet to
    // the monitor queue. False when nothing is queued.
    bool TakeFrame(TxFrame& frame);

    // Takes one line byte; true when it completed a valid frame.
    bool ReceiveByte(std::uint8_t byte)
    {
        // Only a delimiter can complete a frame; the rest stays inline.
        if (byte != kDelimiter) [[likely]] {
            decoder_.Feed(byte);
            return false;
        }
        return ReceiveDelimiter();
    }

    // Takes line bytes in order as ReceiveByte would, but stops before a
    // delimiter that finds the receive or the monitor queue full, so that
    // no frame it completes is dropped. Returns how many bytes it took.
    std::size_t ReceiveChunk(std::span<const std::uint8_t> bytes);

    bool TakeReceived(PacketRecord& record);
    bool TakeMonitored(PacketRecord& record);

    LinkStatistics Statistics() const;

private:
    struct Queued {
        Packet packet;
        double time = 0.0;
    };

    bool ReceiveDelimiter();
    void Enqueue(BoundedQueue<Queued>& queue, const Packet& packet, double time);
    static bool Take(BoundedQueue<Queued>& queue, PacketRecord& record);

    Clock clock_;
    double since_;
    std::uint16_t address_ = 0;
    Decoder decoder_;
    BoundedQueue<Packet> transmit_queue_{kTransmitQueueSize};
    BoundedQueue<Queued> receive_queue_{kReceiveQueueSize};
    BoundedQueue<Queued> monitor_queue_{kMonitorQueueSize};
    std::uint64_t transmitted_packets_ = 0;
    std::uint64_t transmitted_bytes_ = 0;
    std::uint64_t received_packets_ = 0;
    std::uint64_t received_bytes_ = 0;
    std::uint64_t dropped_packets_ = 0;
};

}  // namespace telk
