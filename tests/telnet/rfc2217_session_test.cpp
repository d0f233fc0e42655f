// The RFC 2217 client session against scripted servers: the bytes it sends,
// written out by hand from the RFC's codes, and what it makes of the
// server's answers, refusals, silence, loops and floods.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rfc2217_session.h"

namespace telk::rfc2217 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// IAC SB COM-PORT-OPTION code value... IAC SE, value given already escaped.
Bytes Sub(std::uint8_t code, Bytes escaped_value) { return Cat({{0xFF, 0xFA, 44, code}, escaped_value, {0xFF, 0xF0}}); }

// What ser2net sends on a telnet(rfc2217) connection before any request.
const Bytes kServerGreeting{0xFF, 0xFB, 3, 0xFF, 0xFD, 3, 0xFF, 0xFB, 1, 0xFF, 0xFE, 1};
// The server agreeing to BINARY both ways and to the COM port option.
const Bytes kServerAgrees{0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFD, 44};
// 9600 = 0x2580.
const Bytes kSetLine =
    Cat({Sub(1, {0, 0, 0x25, 0x80}), Sub(2, {8}), Sub(3, {1}), Sub(4, {1}), Sub(5, {1}), Sub(5, {9}), Sub(5, {12})});
// A server confirming each line setting (not DTR and RTS, as in front of a
// pseudo-terminal).
const Bytes kConfirmLine =
    Cat({Sub(101, {0, 0, 0x25, 0x80}), Sub(102, {8}), Sub(103, {1}), Sub(104, {1}), Sub(105, {1})});

class SessionTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start_{};

    explicit SessionTest(SessionConfig config = {}) : session_(config) {}

    Bytes StartAndAgree()
    {
        session_.Start(start_);
        session_.TakeOutgoing();
        Hear(kServerGreeting);
        return Hear(kServerAgrees);
    }
    Bytes Hear(const Bytes& bytes, std::chrono::milliseconds at = 10ms)
    {
        session_.Receive(bytes, start_ + at);
        return session_.TakeOutgoing();
    }
    std::string Warning() const { return SettingsWarning(session_.Report()); }

    Rfc2217Session session_;
};

TEST_F(SessionTest, AsksForBinaryBothWaysAndTheComPortOption)
{
    session_.Start(start_);
    EXPECT_EQ(session_.TakeOutgoing(), (Bytes{0xFF, 0xFB, 0, 0xFF, 0xFD, 0, 0xFF, 0xFB, 44}));
    EXPECT_FALSE(session_.Settled());
}

TEST_F(SessionTest, SetsTheLineOnceTheServerAgreesAndAnswersTheGreetingWithoutEcho)
{
    session_.Start(start_);
    session_.TakeOutgoing();
    // Suppress-go-ahead accepted both ways, echo refused; the agreements
    // themselves are not answered.
    EXPECT_EQ(Hear(kServerGreeting), (Bytes{0xFF, 0xFD, 3, 0xFF, 0xFB, 3, 0xFF, 0xFE, 1}));
    EXPECT_EQ(Hear(kServerAgrees), kSetLine);
}

TEST_F(SessionTest, ServerConfirmingEverySettingLeavesNoWarning)
{
    StartAndAgree();
    EXPECT_FALSE(session_.Settled());
    EXPECT_TRUE(Hear(Cat({kConfirmLine, Sub(105, {9}), Sub(105, {12})})).empty());
    EXPECT_TRUE(session_.Settled());
    EXPECT_EQ(Warning(), "");
    EXPECT_EQ(session_.Report()[Setting::kDtr].state, AnswerState::kConfirmed);
}

TEST_F(SessionTest, UnansweredModemLinesSettleAtTheDeadlineWithoutWarning)
{
    StartAndAgree();
    Hear(kConfirmLine);
    EXPECT_FALSE(session_.Settled());
    ASSERT_TRUE(session_.NextDeadline());
    EXPECT_EQ(*session_.NextDeadline(), start_ + 10ms + 3000ms);
    session_.Expire(start_ + 3009ms);
    EXPECT_FALSE(session_.Settled());
    session_.Expire(start_ + 3010ms);
    EXPECT_TRUE(session_.Settled());
    EXPECT_FALSE(session_.NextDeadline());
    EXPECT_EQ(session_.Report()[Setting::kRts].state, AnswerState::kUnanswered);
    EXPECT_EQ(Warning(), "");
}

TEST_F(SessionTest, OtherSettingsAnsweredSayWhatTheLineRunsAt)
{
    StartAndAgree();
    // 115200 = 0x0001C200; even parity, 2 stop bits, RTS/CTS.
    Hear(Cat({Sub(101, {0, 1, 0xC2, 0}), Sub(102, {7}), Sub(103, {3}), Sub(104, {2}), Sub(105, {3})}));
    session_.Expire(start_ + 4s);
    ASSERT_TRUE(session_.Settled());
    EXPECT_EQ(Warning(),
              "The server runs the line at 115200 bit/s, 7 data bits, even parity, 2 stop bits, RTS/CTS flow control, "
              "not 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control as asked.");
    EXPECT_EQ(session_.Report()[Setting::kBaudRate].state, AnswerState::kDiffers);
}

TEST_F(SessionTest, SilentSettingsAreNamedUnconfirmed)
{
    StartAndAgree();
    Hear(Cat({Sub(102, {8}), Sub(103, {1}), Sub(105, {1})}));
    session_.Expire(start_ + 3s);
    EXPECT_EQ(
        Warning(),
        "The server runs the line at an unconfirmed speed, 8 data bits, no parity, unconfirmed stop bits, no flow "
        "control, not 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control as asked.");
}

TEST_F(SessionTest, RefusedComPortOptionSendsNoSettingsAndWarns)
{
    session_.Start(start_);
    session_.TakeOutgoing();
    EXPECT_TRUE(Hear({0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFE, 44}).empty());
    EXPECT_TRUE(session_.Settled());
    EXPECT_EQ(session_.Report().com_port, Negotiation::kRefused);
    EXPECT_EQ(Warning(),
              "The server refused the COM port option: the line runs at the server's own settings, not 9600 bit/s, 8 "
              "data bits, no parity, 1 stop bit, no flow control.");
}

TEST_F(SessionTest, ServerThatAnswersNothingSettlesAtTheDeadline)
{
    session_.Start(start_);
    session_.TakeOutgoing();
    session_.Expire(start_ + 2999ms);
    EXPECT_FALSE(session_.Settled());
    session_.Expire(start_ + 3000ms);
    EXPECT_TRUE(session_.Settled());
    EXPECT_EQ(Warning(),
              "The server did not answer the COM port option within 3000 ms: the line runs at the server's own "
              "settings, not 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control. The server did not "
              "agree to 8-bit transmission either way: bytes may arrive altered.");
    // A late agreement still sets the line.
    EXPECT_EQ(Hear(kServerAgrees, 3500ms), kSetLine);
    EXPECT_FALSE(session_.Settled());
}

TEST_F(SessionTest, BinaryRefusedOneWayIsWarned)
{
    session_.Start(start_);
    session_.TakeOutgoing();
    Hear({0xFF, 0xFD, 0, 0xFF, 0xFC, 0, 0xFF, 0xFD, 44});
    Hear(kConfirmLine);
    session_.Expire(start_ + 3s);
    EXPECT_EQ(Warning(), "The server did not agree to 8-bit transmission from the server: bytes may arrive altered.");
}

TEST_F(SessionTest, RepeatedAndLoopingRequestsAreNotAnsweredAgain)
{
    StartAndAgree();
    Bytes flood;
    for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), kServerAgrees.begin(), kServerAgrees.end());
    for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), kServerGreeting.begin(), kServerGreeting.begin() + 6);
    EXPECT_TRUE(Hear(flood).empty());
    // Off and on again: each change answered once, the line set only once.
    EXPECT_EQ(Hear({0xFF, 0xFE, 44, 0xFF, 0xFD, 44}), (Bytes{0xFF, 0xFC, 44, 0xFF, 0xFB, 44}));
}

TEST_F(SessionTest, DataIsEscapedBothWaysAmongAnswers)
{
    StartAndAgree();
    session_.SendData(Bytes{0xFF, 1, 0xFF, 0xFF});
    EXPECT_EQ(session_.TakeOutgoing(), (Bytes{0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    Hear(Cat({{0xFF, 0xFF, 'a'}, Sub(102, {8}), {0xFF, 0xF1, 0xFF, 0xFF}, Sub(107, {0x30}), {'b'}}));
    EXPECT_EQ(session_.TakeData(), (Bytes{0xFF, 'a', 0xFF, 'b'}));
    EXPECT_EQ(session_.Report().modem_state_notices, 1u);
    EXPECT_EQ(session_.Report().last_modem_state, 0x30);
    EXPECT_EQ(session_.Report().ignored_commands, 1u);
}

TEST_F(SessionTest, EndlessSubnegotiationIsCutAndTheSessionGoesOn)
{
    StartAndAgree();
    Hear({0xFF, 0xFA, 44, 107});
    const Bytes flood(1 << 20, 0x55);
    Hear(flood);
    Hear(flood);
    EXPECT_EQ(session_.Report().cut_subnegotiations, 1u);
    EXPECT_TRUE(session_.TakeData().empty());
    Hear(Cat({{0xFF, 0xF0, 'o', 'k'}, kConfirmLine}));
    EXPECT_EQ(session_.TakeData(), (Bytes{'o', 'k'}));
    EXPECT_EQ(session_.Report().dropped_subnegotiation_bytes, 2u * flood.size() + 2 - 256);
    EXPECT_EQ(session_.Report()[Setting::kStopSize].state, AnswerState::kConfirmed);
}

TEST_F(SessionTest, OddAnswersAreReadOrCounted)
{
    StartAndAgree();
    // A baud-rate answer with four extra bytes, a too-short one, a signature,
    // another option's subnegotiation, line-state and flow notices.
    Hear(Cat({Sub(101, {0, 0, 0x25, 0x80, 0, 0, 0, 0}),
              Sub(102, {}),
              Sub(100, {'s'}),
              {0xFF, 0xFA, 24, 1, 0xFF, 0xF0},
              Sub(106, {0x60}),
              Sub(108, {}),
              Sub(109, {})}));
    const SessionReport& report = session_.Report();
    EXPECT_EQ(report[Setting::kBaudRate].state, AnswerState::kConfirmed);
    EXPECT_EQ(report[Setting::kDataSize].state, AnswerState::kPending);
    EXPECT_EQ(report.malformed_answers, 1u);
    EXPECT_EQ(report.ignored_subnegotiations, 2u);
    EXPECT_EQ(report.line_state_notices, 1u);
    EXPECT_EQ(report.flow_control_suspends, 1u);
    EXPECT_EQ(report.flow_control_resumes, 1u);
}

class OddSpeedSessionTest : public SessionTest {
protected:
    static SessionConfig Config()
    {
        SessionConfig config;
        config.line.baud = 0xFF00;  // 65280: an IAC inside the value
        config.dtr.reset();
        config.rts.reset();
        config.answer_timeout = 500ms;
        return config;
    }
    OddSpeedSessionTest() : SessionTest(Config()) {}
};

TEST_F(OddSpeedSessionTest, EscapesIacInsideSettingsAndReadsItBack)
{
    const Bytes sent = StartAndAgree();
    EXPECT_EQ(sent, Cat({Sub(1, {0, 0, 0xFF, 0xFF, 0}), Sub(2, {8}), Sub(3, {1}), Sub(4, {1}), Sub(5, {1})}));
    Hear(Cat({Sub(101, {0, 0, 0xFF, 0xFF, 0}), Sub(102, {8}), Sub(103, {1}), Sub(104, {1}), Sub(105, {1})}));
    EXPECT_TRUE(session_.Settled());
    EXPECT_EQ(Warning(), "");
}

}  // namespace
}  // namespace telk::rfc2217
