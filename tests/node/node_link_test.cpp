// The node's byte level: request bytes in, answer bytes out, paced like a
// serial line on an injected clock, with the injected faults that a decoder
// must detect and get over.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "node_link.h"
#include "packets.h"

namespace telk::node {
namespace {

using testing::Answer;
using testing::Command;

using Bytes = std::vector<std::uint8_t>;

constexpr Millis kStart{1000};

Bytes Encode(const Packet& packet)
{
    std::array<std::uint8_t, kMaxFrameBytes> frame{};
    const std::size_t length = EncodeFrame(packet, frame);
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<Packet> DecodeAll(Decoder& decoder, const Bytes& bytes)
{
    std::vector<Packet> packets;
    decoder.FeedChunk(bytes, [&](const Packet& packet) { packets.push_back(packet); });
    return packets;
}

LinkOptions Unpaced(FaultOptions faults = {})
{
    LinkOptions options;
    options.pacing = false;
    options.faults = faults;
    return options;
}

LinkOptions PacedAt(unsigned bits_per_second)
{
    LinkOptions options;
    options.bits_per_second = bits_per_second;
    return options;
}

FaultOptions CorruptEvery(unsigned frames)
{
    FaultOptions faults;
    faults.corrupt_every = frames;
    return faults;
}

FaultOptions DropEvery(unsigned frames)
{
    FaultOptions faults;
    faults.drop_every = frames;
    return faults;
}

FaultOptions Noise(std::size_t bytes)
{
    FaultOptions faults;
    faults.noise_bytes = bytes;
    return faults;
}

BehaviourOptions ScanEvery(Millis period)
{
    BehaviourOptions options;
    options.scan_period = period;
    return options;
}

TEST(LinkTest, RequestBytesGiveTheAnswerFrame)
{
    NodeLink link({}, Unpaced());
    const Bytes request = Encode(Command({17, 0, 0, 0, 0}));
    // One byte at a time: a frame may arrive in any number of reads.
    for (const std::uint8_t byte : request) {
        EXPECT_FALSE(link.OutputPending());
        link.Receive(std::span(&byte, 1), kStart);
    }
    const Bytes output = link.TakeOutput(kStart);
    EXPECT_EQ(output, Encode(Answer(0, 1, {17, 0, 0, 0, 0})));
    EXPECT_FALSE(link.OutputPending());
    EXPECT_EQ(link.ReceiveCounters().frames_valid, 1u);
}

TEST(LinkTest, ScanPacketsComeOutOnTick)
{
    NodeLink link(ScanEvery(Millis(50)), Unpaced());
    link.Receive(Encode(Command({255, 0, 0, 0, 0})), kStart);
    Decoder console;
    EXPECT_EQ(DecodeAll(console, link.TakeOutput(kStart)).size(), 1u);
    EXPECT_EQ(link.NextWakeUp(), kStart + Millis(50));
    link.Tick(kStart + Millis(50));
    const auto scan = DecodeAll(console, link.TakeOutput(kStart + Millis(50)));
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].cmd, kDataMode);
}

// A line byte is 10 bits; the frame's bytes are handed out when their line
// time is over. The parameter is the line's bit rate.
class PacingTest : public ::testing::TestWithParam<unsigned> {
protected:
    static Millis WholeMillisFor(std::size_t bytes, unsigned bits_per_second)
    {
        const std::uint64_t bits = bytes * kBitsPerLineByte * 1000;
        return Millis(static_cast<Millis::rep>((bits + bits_per_second - 1) / bits_per_second));
    }
};

TEST_P(PacingTest, FrameTakesItsLineTime)
{
    const unsigned rate = GetParam();
    NodeLink link({}, PacedAt(rate));
    const Bytes expected = Encode(Answer(0, 1, {16, 0, 0, 0, 0}));
    link.Receive(Encode(Command({16, 0, 0, 0, 0})), kStart);
    const Millis line_time = WholeMillisFor(expected.size(), rate);

    // Follow the wake-ups as the program's loop does.
    Bytes output;
    std::vector<Millis> release_times;
    Millis now = kStart;
    while (link.OutputPending()) {
        const auto wake = link.NextWakeUp();
        ASSERT_TRUE(wake);
        ASSERT_GT(*wake, now) << "a wake-up that gives nothing would spin";
        now = *wake;
        const Bytes released = link.TakeOutput(now);
        ASSERT_FALSE(released.empty()) << "woken at " << now.count() << " ms for nothing";
        output.insert(output.end(), released.begin(), released.end());
        release_times.push_back(now);
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(now - kStart, line_time);
    EXPECT_EQ(release_times.front() - kStart, WholeMillisFor(1, rate));
}

TEST_P(PacingTest, IdleLineGivesNoBurstCredit)
{
    const unsigned rate = GetParam();
    NodeLink link({}, PacedAt(rate));
    link.Receive(Encode(Command({16, 0, 0, 0, 0})), kStart);
    EXPECT_FALSE(link.TakeOutput(kStart + Millis(1000)).empty());
    ASSERT_FALSE(link.OutputPending());

    const Millis later = kStart + Millis(5000);
    link.Receive(Encode(Command({17, 0, 0, 0, 0})), later);
    EXPECT_TRUE(link.TakeOutput(later).empty());
    const Millis one_byte = WholeMillisFor(1, rate);
    EXPECT_EQ(link.TakeOutput(later + one_byte).size(), 1u);
}

TEST_P(PacingTest, AnswerQueuedWhileSendingFollowsWithoutAGap)
{
    const unsigned rate = GetParam();
    NodeLink link({}, PacedAt(rate));
    const std::size_t total =
        Encode(Answer(0, 1, {16, 0, 0, 0, 0})).size() + Encode(Answer(0, 1, {17, 0, 0, 0, 0})).size();
    link.Receive(Encode(Command({16, 0, 0, 0, 0})), kStart);
    const Millis third_byte_done = kStart + WholeMillisFor(3, rate);
    std::size_t taken = link.TakeOutput(third_byte_done - Millis(1)).size();
    EXPECT_LT(taken, 3u);
    link.Receive(Encode(Command({17, 0, 0, 0, 0})), third_byte_done - Millis(1));

    // The second answer keeps the line's rhythm instead of starting afresh.
    taken += link.TakeOutput(third_byte_done).size();
    EXPECT_EQ(taken, 3u);
    const Millis both_done = kStart + WholeMillisFor(total, rate);
    taken += link.TakeOutput(both_done - Millis(1)).size();
    EXPECT_LT(taken, total);
    taken += link.TakeOutput(both_done).size();
    EXPECT_EQ(taken, total);
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingTest, ::testing::Values(9600u, 19200u, 1200u),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(PacingTest, OffHandsOutEverythingAtOnce)
{
    NodeLink link({}, Unpaced());
    link.Receive(Encode(Command({16, 0, 0, 0, 0})), kStart);
    link.Receive(Encode(Command({17, 0, 0, 0, 0})), kStart);
    Decoder console;
    EXPECT_EQ(DecodeAll(console, link.TakeOutput(kStart)).size(), 2u);
}

// Sends the reads 16, 17, 18, 19, 16, ... and returns the bytes of each
// answer separately (empty where nothing was sent).
std::vector<Bytes> AnswersToReads(NodeLink& link, int count)
{
    std::vector<Bytes> answers;
    for (int index = 0; index < count; ++index) {
        link.Receive(Encode(Command({static_cast<std::uint8_t>(16 + index % 4), 0, 0, 0, 0})), kStart);
        answers.push_back(link.TakeOutput(kStart));
    }
    return answers;
}

TEST(FaultTest, CorruptedAnswerFailsItsCheckAndTheNextPasses)
{
    NodeLink link({}, Unpaced(CorruptEvery(2)));
    const auto answers = AnswersToReads(link, 4);
    Decoder console;
    for (int index = 0; index < 4; ++index) {
        const bool corrupted = index % 2 == 1;
        const auto rejected_before = console.counters().frames_rejected;
        const auto packets = DecodeAll(console, answers[static_cast<std::size_t>(index)]);
        EXPECT_EQ(packets.size(), corrupted ? 0u : 1u) << "answer " << index + 1;
        EXPECT_EQ(console.counters().frames_rejected - rejected_before, corrupted ? 1u : 0u) << "answer " << index + 1;
    }
    EXPECT_EQ(link.Counters().frames_corrupted, 2u);
}

struct CorruptCase {
    std::string name;
    Packet packet;
};

// A packet whose frame has this byte just before its closing delimiter:
// 0x01, a code byte, when the check's high byte is zero; otherwise the check's
// high byte itself, the last content byte.
Packet WithLastLineByte(std::uint8_t wanted)
{
    Packet packet = Answer(0, 1, {0, 0, 0, 0, 0});
    for (unsigned value = 0; value < 65536; ++value) {
        packet.data[0] = static_cast<std::uint8_t>(value);
        packet.data[1] = static_cast<std::uint8_t>(value >> 8);
        std::array<std::uint8_t, kMaxFrameBytes> frame{};
        const std::size_t length = EncodeFrame(packet, frame);
        if (frame[length - 2] == wanted) {
            return packet;
        }
    }
    ADD_FAILURE() << "no packet whose frame ends in " << int{wanted} << " found";
    return packet;
}

Packet LongestAnswer()
{
    Packet packet = Answer(0, 1, {});
    packet.count = kMaxDataBytes;
    packet.data.fill(0xFF);
    return packet;
}

void PrintTo(const CorruptCase& row, std::ostream* out) { *out << row.name; }

class CorruptCheckTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptCheckTest, FrameKeepsItsShapeAndFailsItsCheck)
{
    const Bytes good = Encode(GetParam().packet);
    Bytes bad = good;
    ASSERT_TRUE(CorruptCheck(bad));
    ASSERT_EQ(bad.size(), good.size());
    int changed = 0;
    for (std::size_t index = 0; index < bad.size(); ++index) {
        changed += bad[index] != good[index];
        if (index != 0 && index + 1 != bad.size()) {
            EXPECT_NE(bad[index], kDelimiter) << "at " << index;
        }
    }
    EXPECT_EQ(changed, 1);
    Decoder console;
    EXPECT_TRUE(DecodeAll(console, bad).empty());
    EXPECT_EQ(console.counters().frames_rejected, 1u);
    EXPECT_EQ(DecodeAll(console, good).size(), 1u) << "the next good frame is lost";
}

INSTANTIATE_TEST_SUITE_P(Frames, CorruptCheckTest,
                         ::testing::Values(CorruptCase{"RegisterAnswer", Answer(0, 1, {16, 1, 2, 3, 4})},
                                           CorruptCase{"ZeroInCheck", WithLastLineByte(0x01)},
                                           // Flipping the top bit would make it a delimiter.
                                           CorruptCase{"LastContentByte0x80", WithLastLineByte(0x80)},
                                           CorruptCase{"NoDataBytes", Answer(2, 1, {})},
                                           CorruptCase{"LongestRuns", LongestAnswer()}),
                         [](const auto& info) { return info.param.name; });

TEST(FaultTest, DroppedAnswersAreNotSent)
{
    NodeLink link({}, Unpaced(DropEvery(3)));
    const auto answers = AnswersToReads(link, 6);
    Decoder console;
    std::vector<int> commands;
    for (const Bytes& answer : answers) {
        for (const Packet& packet : DecodeAll(console, answer)) {
            commands.push_back(packet.data[0]);
        }
    }
    EXPECT_EQ(commands, (std::vector<int>{16, 17, 19, 16}));
    EXPECT_EQ(link.Counters().frames_dropped, 2u);
    EXPECT_EQ(console.counters().frames_rejected, 0u);
}

TEST(FaultTest, NoiseBetweenFramesLeavesEveryGoodFrameFindable)
{
    constexpr std::size_t kNoise = 7;
    NodeLink link({}, Unpaced(Noise(kNoise)));
    Bytes line;
    for (const Bytes& answer : AnswersToReads(link, 5)) {
        ASSERT_EQ(answer.size(), kNoise + Encode(Answer(0, 1, {16, 0, 0, 0, 0})).size());
        line.insert(line.end(), answer.begin(), answer.end());
    }
    Decoder console;
    const auto packets = DecodeAll(console, line);
    ASSERT_EQ(packets.size(), 5u);
    for (std::size_t index = 0; index < packets.size(); ++index) {
        EXPECT_EQ(packets[index].data[0], 16 + index % 4);
    }
    // Each run of noise is one rejected frame, then the good frame follows.
    EXPECT_EQ(console.counters().frames_rejected, 5u);
    EXPECT_GE(console.counters().bytes_rejected, 5 * kNoise);
    EXPECT_EQ(link.Counters().noise_bytes, 5 * kNoise);
}

}  // namespace
}  // namespace telk::node
