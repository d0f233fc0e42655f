// The Q method's transitions step by step, and two negotiators wired to each
// other, which must fall silent whatever both ask at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "telnet_codec.h"
#include "telnet_options.h"

namespace telk::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kOption = 44;

// One step: we ask (request) or the peer says a verb; what we send back, the
// state after and the change reported.
struct Step {
    enum class Kind { kAskOn, kAskOff, kHear } kind;
    std::uint8_t verb = 0;  // for kHear
    Bytes sent;
    OptionState after;
    OptionChange change = OptionChange::kNone;
    bool protocol_error = false;
};

struct Sequence {
    const char* name;
    OptionSide side;
    bool supported;
    std::vector<Step> steps;
};

using K = Step::Kind;
using S = OptionState;
using C = OptionChange;

std::vector<Sequence> Sequences()
{
    return {
        {"our WILL answered DO: no reply",
         OptionSide::kLocal,
         true,
         {{K::kAskOn, 0, {kIac, kWill, kOption}, S::kWantYes},
          {K::kHear, kDo, {}, S::kYes, C::kEnabled},
          {K::kHear, kDo, {}, S::kYes}}},
        {"our WILL refused",
         OptionSide::kLocal,
         true,
         {{K::kAskOn, 0, {kIac, kWill, kOption}, S::kWantYes},
          {K::kHear, kDont, {}, S::kNo, C::kRefused},
          {K::kHear, kDont, {}, S::kNo}}},
        {"peer enables a supported option unasked",
         OptionSide::kRemote,
         true,
         {{K::kHear, kWill, {kIac, kDo, kOption}, S::kYes, C::kEnabled}, {K::kHear, kWill, {}, S::kYes}}},
        {"peer asks for an unsupported option each time",
         OptionSide::kRemote,
         false,
         {{K::kHear, kWill, {kIac, kDont, kOption}, S::kNo, C::kDeclined},
          {K::kHear, kWill, {kIac, kDont, kOption}, S::kNo, C::kDeclined},
          {K::kHear, kWont, {}, S::kNo}}},
        {"peer turns an enabled option off",
         OptionSide::kLocal,
         true,
         {{K::kHear, kDo, {kIac, kWill, kOption}, S::kYes, C::kEnabled},
          {K::kHear, kDont, {kIac, kWont, kOption}, S::kNo, C::kDisabled},
          {K::kHear, kDont, {}, S::kNo}}},
        {"we turn it off and the peer agrees",
         OptionSide::kRemote,
         true,
         {{K::kHear, kWill, {kIac, kDo, kOption}, S::kYes, C::kEnabled},
          {K::kAskOff, 0, {kIac, kDont, kOption}, S::kWantNo},
          {K::kHear, kWont, {}, S::kNo, C::kDisabled}}},
        {"DONT answered by WILL",
         OptionSide::kRemote,
         true,
         {{K::kHear, kWill, {kIac, kDo, kOption}, S::kYes, C::kEnabled},
          {K::kAskOff, 0, {kIac, kDont, kOption}, S::kWantNo},
          {K::kHear, kWill, {}, S::kNo, C::kNone, true}}},
        {"change of mind while asking on is queued",
         OptionSide::kRemote,
         true,
         {{K::kAskOn, 0, {kIac, kDo, kOption}, S::kWantYes},
          {K::kAskOff, 0, {}, S::kWantYes},
          {K::kHear, kWill, {kIac, kDont, kOption}, S::kWantNo},
          {K::kHear, kWont, {}, S::kNo, C::kDisabled}}},
        {"queued change withdrawn",
         OptionSide::kRemote,
         true,
         {{K::kAskOn, 0, {kIac, kDo, kOption}, S::kWantYes},
          {K::kAskOff, 0, {}, S::kWantYes},
          {K::kAskOn, 0, {}, S::kWantYes},
          {K::kHear, kWill, {}, S::kYes, C::kEnabled}}},
        {"change of mind while asking off is queued",
         OptionSide::kLocal,
         true,
         {{K::kHear, kDo, {kIac, kWill, kOption}, S::kYes, C::kEnabled},
          {K::kAskOff, 0, {kIac, kWont, kOption}, S::kWantNo},
          {K::kAskOn, 0, {}, S::kWantNo},
          {K::kHear, kDont, {kIac, kWill, kOption}, S::kWantYes},
          {K::kHear, kDo, {}, S::kYes, C::kEnabled}}},
        {"asking for what is already so sends nothing",
         OptionSide::kLocal,
         true,
         {{K::kAskOff, 0, {}, S::kNo},
          {K::kAskOn, 0, {kIac, kWill, kOption}, S::kWantYes},
          {K::kAskOn, 0, {}, S::kWantYes}}},
    };
}

TEST(OptionNegotiator, FollowsTheQMethod)
{
    for (const auto& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        OptionNegotiator negotiator;
        if (sequence.supported) negotiator.Support(sequence.side, kOption);
        int index = 0;
        for (const auto& step : sequence.steps) {
            SCOPED_TRACE(index++);
            Bytes sent;
            OptionOutcome outcome;
            if (step.kind == K::kHear) {
                outcome = negotiator.Receive(step.verb, kOption, sent);
                EXPECT_EQ(outcome.side, sequence.side);
            } else {
                negotiator.Request(sequence.side, kOption, step.kind == K::kAskOn, sent);
            }
            EXPECT_EQ(sent, step.sent);
            EXPECT_EQ(negotiator.State(sequence.side, kOption), step.after);
            EXPECT_EQ(outcome.change, step.change);
            EXPECT_EQ(outcome.protocol_error, step.protocol_error);
        }
    }
}

// Delivers each side's verbs to the other until both are quiet; the number
// of verbs exchanged, or -1 when they never stop.
int Exchange(OptionNegotiator& a, Bytes to_b, OptionNegotiator& b, Bytes to_a)
{
    int verbs = 0;
    for (int round = 0; round < 100; ++round) {
        if (to_a.empty() && to_b.empty()) return verbs;
        Bytes next_to_a;
        Bytes next_to_b;
        for (std::size_t i = 0; i + 3 <= to_b.size(); i += 3) {
            b.Receive(to_b[i + 1], to_b[i + 2], next_to_a);
            ++verbs;
        }
        for (std::size_t i = 0; i + 3 <= to_a.size(); i += 3) {
            a.Receive(to_a[i + 1], to_a[i + 2], next_to_b);
            ++verbs;
        }
        to_a = std::move(next_to_a);
        to_b = std::move(next_to_b);
    }
    return -1;
}

TEST(OptionNegotiator, TwoPeersNeverLoop)
{
    // Every combination of support and of both asking at once, on and off.
    for (int a_supports = 0; a_supports < 2; ++a_supports) {
        for (int b_supports = 0; b_supports < 2; ++b_supports) {
            for (int a_asks = 0; a_asks < 3; ++a_asks) {
                for (int b_asks = 0; b_asks < 3; ++b_asks) {
                    SCOPED_TRACE(testing::Message() << a_supports << b_supports << a_asks << b_asks);
                    OptionNegotiator a;
                    OptionNegotiator b;
                    if (a_supports) a.Support(OptionSide::kLocal, kOption);
                    if (b_supports) b.Support(OptionSide::kRemote, kOption);
                    Bytes to_b;
                    Bytes to_a;
                    // 0: nothing, 1: on, 2: on then off at once.
                    if (a_asks >= 1) a.Request(OptionSide::kLocal, kOption, true, to_b);
                    if (a_asks == 2) a.Request(OptionSide::kLocal, kOption, false, to_b);
                    if (b_asks >= 1) b.Request(OptionSide::kRemote, kOption, true, to_a);
                    if (b_asks == 2) b.Request(OptionSide::kRemote, kOption, false, to_a);
                    const int verbs = Exchange(a, to_b, b, to_a);
                    ASSERT_GE(verbs, 0);
                    EXPECT_LE(verbs, 6);
                    // Both end agreeing on whether a does the option.
                    EXPECT_EQ(a.Enabled(OptionSide::kLocal, kOption), b.Enabled(OptionSide::kRemote, kOption));
                    EXPECT_NE(a.State(OptionSide::kLocal, kOption), OptionState::kWantYes);
                    EXPECT_NE(b.State(OptionSide::kRemote, kOption), OptionState::kWantYes);
                }
            }
        }
    }
}

}  // namespace
}  // namespace telk::telnet
