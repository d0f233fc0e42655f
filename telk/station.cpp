// The packet library's instance: queues between the entry points and the
// codec, time stamps and link statistics.
#include "station.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace telk {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
constexpr long DaysFromCivil(long year, long month, long day)
{
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long year_of_era = year - era * 400;
    const long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

constexpr long kDateEpochDays = DaysFromCivil(1899, 12, 30);

std::int32_t Saturated(std::uint64_t count)
{
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(std::min(count, kMax));
}

// Keeps the destination's data zero beyond its count, so that a whole-array
// copy hands out zeros there.
void CopyPacket(Packet& to, const Packet& from)
{
    if (from.count < to.count) {
        std::memset(to.data.data() + from.count, 0, to.count - from.count);
    }
    to.destination = from.destination;
    to.source = from.source;
    to.edm = from.edm;
    to.ack = from.ack;
    to.cmd = from.cmd;
    to.count = from.count;
    std::memcpy(to.data.data(), from.data.data(), from.count);
}

}  // namespace

double DayCountDate(int year, int month, int day, int hour, int minute, double second)
{
    const long days = DaysFromCivil(year, month, day) - kDateEpochDays;
    return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
}

double SystemClock::operator()()
{
    // The coarse clock (a few milliseconds' resolution) costs a fraction of
    // the precise one; the stamps are shown to the second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec != cached_second_) {
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        cached_date_ = DayCountDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                    local.tm_sec);
        cached_second_ = now.tv_sec;
    }
    return cached_date_ + static_cast<double>(now.tv_nsec) / 1e9 / kSecondsPerDay;
}

bool FieldsCanTravel(std::int32_t destination, std::int32_t source, std::int16_t count, std::uint8_t edm)
{
    return destination >= 0 && destination <= 0xFFFF && source >= 0 && source <= 0xFFFF && count >= 0 &&
           static_cast<std::size_t>(count) <= kMaxDataBytes && IsSupportedEdm(edm);
}

void FillRecord(const Packet& packet, double time, PacketRecord& record)
{
    // Beyond count a packet's data is zero, as the record's must be.
    record.DAD = packet.destination;
    record.SAD = packet.source;
    std::memcpy(record.DB, packet.data.data(), kMaxDataBytes);
    record.NDB = static_cast<std::int16_t>(packet.count);
    record.EDM = packet.edm;
    record.ACK = packet.ack;
    record.CMD = packet.cmd;
    std::memset(record.reserved, 0, sizeof record.reserved);
    record.Time = time;
}

Station::Station(Clock clock) : clock_(std::move(clock)), since_(clock_()) {}

bool Station::Send(const TxRequest& request)
{
    if (!FieldsCanTravel(request.DAD, 0, request.NDB, request.EDM)) {
        return false;
    }
    Packet* slot = transmit_queue_.PushSlot();
    if (slot == nullptr) {
        return false;
    }
    slot->destination = static_cast<std::uint16_t>(request.DAD);
    slot->source = address_;
    slot->edm = request.EDM;
    slot->ack = request.ACK;
    slot->cmd = request.CMD;
    slot->count = static_cast<std::uint16_t>(request.NDB);
    std::memcpy(slot->data.data(), request.DB, slot->count);
    return true;
}

bool Station::TakeFrame(TxFrame& frame)
{
    if (transmit_queue_.Empty()) {
        return false;
    }
    const Packet& packet = transmit_queue_.Front();
    const std::size_t length = EncodeFrame(packet, std::span<std::uint8_t, kMaxFrameBytes>(frame.Data));
    frame.Length = static_cast<std::int16_t>(length);
    std::memset(frame.Data + length, 0, kMaxFrameBytes - length);
    ++transmitted_packets_;
    transmitted_bytes_ += length;
    Enqueue(monitor_queue_, packet, clock_());
    transmit_queue_.Pop();
    return true;
}

bool Station::ReceiveDelimiter()
{
    if (!decoder_.Feed(kDelimiter)) {
        return false;
    }
    const Packet& packet = decoder_.packet();
    const double time = clock_();
    if (packet.destination == address_ || packet.destination == kBroadcastAddress) {
        ++received_packets_;
        received_bytes_ += decoder_.frame_bytes();
        Enqueue(receive_queue_, packet, time);
    }
    Enqueue(monitor_queue_, packet, time);
    return true;
}

std::size_t Station::ReceiveChunk(std::span<const std::uint8_t> bytes)
{
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        taken += decoder_.FeedRun(bytes.subspan(taken));
        // At a delimiter, which may complete a frame: only with room for it.
        if (taken == bytes.size() || receive_queue_.Full() || monitor_queue_.Full()) {
            break;
        }
        ReceiveDelimiter();
        ++taken;
    }
    return taken;
}

void Station::Enqueue(BoundedQueue<Queued>& queue, const Packet& packet, double time)
{
    Queued* slot = queue.PushSlot();
    if (slot == nullptr) {
        ++dropped_packets_;
        return;
    }
    CopyPacket(slot->packet, packet);
    slot->time = time;
}

bool Station::Take(BoundedQueue<Queued>& queue, PacketRecord& record)
{
    if (queue.Empty()) {
        return false;
    }
    const Queued& queued = queue.Front();
    FillRecord(queued.packet, queued.time, record);
    queue.Pop();
    return true;
}

bool Station::TakeReceived(PacketRecord& record) { return Take(receive_queue_, record); }

bool Station::TakeMonitored(PacketRecord& record) { return Take(monitor_queue_, record); }

LinkStatistics Station::Statistics() const
{
    const DecoderCounters& line = decoder_.counters();
    LinkStatistics statistics{};
    statistics.RejectedPackets = Saturated(line.frames_rejected);
    statistics.TransmittedPackets = Saturated(transmitted_packets_);
    statistics.ReceivedPackets = Saturated(received_packets_);
    statistics.TotalPackets = Saturated(transmitted_packets_ + line.frames_valid);
    statistics.RejectedBytes = Saturated(line.bytes_rejected);
    statistics.UnshownCount = Saturated(dropped_packets_);
    statistics.ReceivedBytes = Saturated(received_bytes_);
    statistics.TotalBytes = Saturated(transmitted_bytes_ + line.bytes_total);
    statistics.Since = since_;
    return statistics;
}

}  // namespace telk
