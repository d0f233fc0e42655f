// The simulated node's answers to packets and its scan packets.
#include "node_behaviour.h"

#include <algorithm>

namespace telk::node {
namespace {

constexpr std::uint8_t kRowCount = static_cast<std::uint8_t>(kRegisterRows);

bool IsRead(std::uint8_t command)
{
    return command >= kReadRow0 && command < kReadRow0 + kRowCount;
}

bool IsWrite(std::uint8_t command)
{
    return command >= kWriteRow0 && command < kWriteRow0 + kRowCount;
}

}  // namespace

std::uint8_t NextScanValue(std::uint8_t value)
{
    const auto next = static_cast<std::uint8_t>(value + 1);
    return IsRead(next) ? static_cast<std::uint8_t>(kReadRow0 + kRowCount) : next;
}

NodeBehaviour::NodeBehaviour(BehaviourOptions options) : options_(options) {}

Packet NodeBehaviour::AnswerTo(const Packet& request, std::uint8_t ack) const
{
    Packet answer = request;
    answer.destination = request.source;
    answer.source = options_.address;
    answer.edm = kEdmCrc16;
    answer.ack = ack;
    return answer;
}

std::optional<Packet> NodeBehaviour::Handle(const Packet& request, Millis now)
{
    const bool broadcast = request.destination == kBroadcastAddress;
    if (request.destination != options_.address && !broadcast) {
        return std::nullopt;
    }
    const std::optional<Packet> answer =
        request.cmd == kDataMode ? AnswerTo(request, kAckNoneOrPositive) : HandleCommand(request, now);
    // Several nodes answering one broadcast at once would collide on a
    // shared line, so broadcasts are carried out silently.
    if (request.ack != kAckRequested || broadcast) {
        return std::nullopt;
    }
    return answer;
}

std::optional<Packet> NodeBehaviour::HandleCommand(const Packet& request, Millis now)
{
    if (request.count == 0) {
        return AnswerTo(request, kAckNegative);
    }
    const std::uint8_t command = request.data[0];
    if (IsRead(command) || IsWrite(command)) {
        RegisterRow& row = registers_[(command & 0x7F) - kReadRow0];
        if (IsWrite(command)) {
            if (request.count < kAnswerDataBytes) {
                return AnswerTo(request, kAckNegative);
            }
            std::copy_n(request.data.begin() + 1, kRegistersPerRow, row.begin());
        }
        Packet answer = AnswerTo(request, kAckNoneOrPositive);
        answer.data = {};
        answer.count = kAnswerDataBytes;
        answer.data[0] = command;
        std::copy(row.begin(), row.end(), answer.data.begin() + 1);
        return answer;
    }
    switch (command) {
    case kScanStart:
        scan_target_ = request.source;
        next_scan_ = now + options_.scan_period;
        scan_value_ = 0;
        return AnswerTo(request, kAckNoneOrPositive);
    case kScanStop:
        StopScan();
        return AnswerTo(request, kAckNoneOrPositive);
    case kPing:
        return AnswerTo(request, kAckNoneOrPositive);
    default:
        return AnswerTo(request, kAckNegative);
    }
}

std::optional<Packet> NodeBehaviour::Tick(Millis now)
{
    if (!scan_target_ || now < next_scan_) {
        return std::nullopt;
    }
    Packet packet;
    packet.destination = *scan_target_;
    packet.source = options_.address;
    packet.edm = kEdmCrc16;
    packet.ack = kAckNoneOrPositive;
    packet.cmd = kDataMode;
    packet.count = kAnswerDataBytes;
    packet.data[0] = scan_value_;
    std::copy(registers_[0].begin(), registers_[0].end(), packet.data.begin() + 1);

    scan_value_ = NextScanValue(scan_value_);
    // A few periods late keeps the cadence, so late wake-ups and a clock in
    // whole milliseconds do not thin out short periods; later than that starts
    // a new period rather than sending a long burst.
    const Millis due = next_scan_;
    next_scan_ = due + options_.scan_period;
    if (now - due > std::max<Millis>(kScanCatchUpPeriods * options_.scan_period, kScanCatchUpWindow)) {
        next_scan_ = now + options_.scan_period;
    }
    return packet;
}

std::optional<Millis> NodeBehaviour::NextScanDue() const
{
    if (!scan_target_) {
        return std::nullopt;
    }
    return next_scan_;
}

void NodeBehaviour::StopScan()
{
    scan_target_.reset();
}

}  // namespace telk::node
