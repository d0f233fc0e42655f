// Telnet option negotiation by the "Q method": per option and side a state
// and a one-deep queue, so that a request is never answered twice and two
// peers never loop on each other's answers.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace telk::telnet {

enum class OptionState : std::uint8_t { kNo, kYes, kWantNo, kWantYes };

// Local: what we do (we say WILL/WONT, the peer DO/DONT).
// Remote: what the peer does (we say DO/DONT, the peer WILL/WONT).
enum class OptionSide : std::uint8_t { kLocal, kRemote };

// What a received verb did.
enum class OptionChange : std::uint8_t {
    kNone,
    kEnabled,
    kDisabled,
    kRefused,   // our request to enable was answered no
    kDeclined,  // the peer asked for an option we do not support; we said no
};

struct OptionOutcome {
    OptionSide side = OptionSide::kLocal;
    OptionChange change = OptionChange::kNone;
    // The peer answered a request to disable with an enable (RFC 1143's
    // "DONT answered by WILL"); counted, never answered.
    bool protocol_error = false;
};

class OptionNegotiator {
public:
    // Options the peer may enable on either side without our asking.
    void Support(OptionSide side, std::uint8_t option);

    // Asks for an option on or off; verbs to send are appended to out.
    void Request(OptionSide side, std::uint8_t option, bool enable, std::vector<std::uint8_t>& out);

    // A received WILL, WONT, DO or DONT; the reply, if any, is appended to out.
    OptionOutcome Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);

    OptionState State(OptionSide side, std::uint8_t option) const;
    bool Enabled(OptionSide side, std::uint8_t option) const { return State(side, option) == OptionState::kYes; }

private:
    struct Entry {
        OptionState state = OptionState::kNo;
        bool opposite_queued = false;
    };
    struct Side {
        std::array<Entry, 256> entries{};
        std::bitset<256> supported;
    };
    Side& SideOf(OptionSide side) { return side == OptionSide::kLocal ? local_ : remote_; }
    const Side& SideOf(OptionSide side) const { return side == OptionSide::kLocal ? local_ : remote_; }
    OptionOutcome ReceiveEnable(OptionSide side, std::uint8_t option, std::vector<std::uint8_t>& out);
    OptionOutcome ReceiveDisable(OptionSide side, std::uint8_t option, std::vector<std::uint8_t>& out);

    Side local_;
    Side remote_;
};

}  // namespace telk::telnet
