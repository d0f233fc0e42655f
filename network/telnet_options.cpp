// The Q method's transitions, for both sides of every option.
#include "telnet_options.h"

#include "telnet_codec.h"

namespace telk::telnet {

namespace {

// The verb we send to turn a side's option on or off.
std::uint8_t VerbFor(OptionSide side, bool enable)
{
    if (side == OptionSide::kLocal) return enable ? kWill : kWont;
    return enable ? kDo : kDont;
}

void Send(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option)
{
    out.insert(out.end(), {kIac, verb, option});
}

}  // namespace

void OptionNegotiator::Support(OptionSide side, std::uint8_t option) { SideOf(side).supported.set(option); }

OptionState OptionNegotiator::State(OptionSide side, std::uint8_t option) const
{
    return SideOf(side).entries[option].state;
}

void OptionNegotiator::Request(OptionSide side, std::uint8_t option, bool enable, std::vector<std::uint8_t>& out)
{
    Entry& entry = SideOf(side).entries[option];
    const OptionState settled = enable ? OptionState::kYes : OptionState::kNo;
    const OptionState toward = enable ? OptionState::kWantYes : OptionState::kWantNo;
    const OptionState away = enable ? OptionState::kWantNo : OptionState::kWantYes;
    if (entry.state == settled) return;
    if (entry.state == toward) {
        // Already asked; a queued reversal is withdrawn.
        entry.opposite_queued = false;
        return;
    }
    if (entry.state == away) {
        // The other answer is still awaited: ask again once it comes.
        entry.opposite_queued = true;
        return;
    }
    entry.state = toward;
    Send(out, VerbFor(side, enable), option);
}

OptionOutcome OptionNegotiator::Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out)
{
    switch (verb) {
    case kWill:
        return ReceiveEnable(OptionSide::kRemote, option, out);
    case kWont:
        return ReceiveDisable(OptionSide::kRemote, option, out);
    case kDo:
        return ReceiveEnable(OptionSide::kLocal, option, out);
    case kDont:
        return ReceiveDisable(OptionSide::kLocal, option, out);
    default:
        return {};
    }
}

OptionOutcome OptionNegotiator::ReceiveEnable(OptionSide side, std::uint8_t option, std::vector<std::uint8_t>& out)
{
    Side& sides = SideOf(side);
    Entry& entry = sides.entries[option];
    OptionOutcome outcome{side, OptionChange::kNone, false};
    switch (entry.state) {
    case OptionState::kNo:
        if (sides.supported.test(option)) {
            entry.state = OptionState::kYes;
            Send(out, VerbFor(side, true), option);
            outcome.change = OptionChange::kEnabled;
        } else {
            Send(out, VerbFor(side, false), option);
            outcome.change = OptionChange::kDeclined;
        }
        break;
    case OptionState::kYes:
        // Already on: answering would start a loop.
        break;
    case OptionState::kWantNo:
        outcome.protocol_error = true;
        if (entry.opposite_queued) {
            entry.state = OptionState::kYes;
            entry.opposite_queued = false;
            outcome.change = OptionChange::kEnabled;
        } else {
            entry.state = OptionState::kNo;
        }
        break;
    case OptionState::kWantYes:
        if (entry.opposite_queued) {
            entry.state = OptionState::kWantNo;
            entry.opposite_queued = false;
            Send(out, VerbFor(side, false), option);
        } else {
            entry.state = OptionState::kYes;
            outcome.change = OptionChange::kEnabled;
        }
        break;
    }
    return outcome;
}

OptionOutcome OptionNegotiator::ReceiveDisable(OptionSide side, std::uint8_t option, std::vector<std::uint8_t>& out)
{
    Entry& entry = SideOf(side).entries[option];
    OptionOutcome outcome{side, OptionChange::kNone, false};
    switch (entry.state) {
    case OptionState::kNo:
        break;
    case OptionState::kYes:
        entry.state = OptionState::kNo;
        Send(out, VerbFor(side, false), option);
        outcome.change = OptionChange::kDisabled;
        break;
    case OptionState::kWantNo:
        if (entry.opposite_queued) {
            entry.state = OptionState::kWantYes;
            entry.opposite_queued = false;
            Send(out, VerbFor(side, true), option);
        } else {
            entry.state = OptionState::kNo;
            outcome.change = OptionChange::kDisabled;
        }
        break;
    case OptionState::kWantYes:
        entry.state = OptionState::kNo;
        entry.opposite_queued = false;
        outcome.change = OptionChange::kRefused;
        break;
    }
    return outcome;
}

}  // namespace telk::telnet
