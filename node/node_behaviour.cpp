// The simulated node's answers and scan packets, from the shared node core.
#include "node_behaviour.h"

#include <algorithm>

namespace telk::node {
void TakeHeader(const node_packet& view, Packet& packet)
{
    packet.destination = view.destination;
    packet.source = view.source;
    packet.count = view.count;
    packet.edm = view.edm;
    packet.ack = view.ack;
    packet.cmd = view.cmd;
}

NodeBehaviour::NodeBehaviour(BehaviourOptions options) : options_(options) { node_core_init(&core_, options_.address); }

Registers NodeBehaviour::RegisterBytes() const
{
    Registers registers{};
    for (std::size_t row = 0; row < kRegisterRows; ++row) {
        std::copy_n(core_.registers[row], kRegistersPerRow, registers[row].begin());
    }
    return registers;
}

std::optional<Packet> NodeBehaviour::Handle(const Packet& request, Millis now)
{
    Packet answer = request;
    node_packet view{answer.destination, answer.source, answer.count,      answer.edm,
                     answer.ack,         answer.cmd,    answer.data.data()};
    const unsigned outcome = node_core_handle(&core_, &view);
    if ((outcome & NODE_SCAN_STARTED) != 0) {
        next_scan_ = now + options_.scan_period;
    }
    if ((outcome & NODE_ANSWER) == 0) {
        return std::nullopt;
    }
    TakeHeader(view, answer);
    return answer;
}

std::optional<Packet> NodeBehaviour::Tick(Millis now)
{
    if (!Scanning() || now < next_scan_) {
        return std::nullopt;
    }
    Packet packet;
    node_packet view{};
    view.data = packet.data.data();
    node_core_scan_packet(&core_, &view);
    TakeHeader(view, packet);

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
    if (!Scanning()) {
        return std::nullopt;
    }
    return next_scan_;
}

void NodeBehaviour::StopScan() { core_.scanning = 0; }

}  // namespace telk::node
