// telk-avr running the firmware, as a process: its answers over the
// pseudo-terminal against the node's answer table and to a stream of
// requests, byte corruption, the end on a signal, the command line, and the
// crash reports of broken firmwares and of stacks at the edge of the data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "harness_process.h"
#include "packets.h"

namespace telk {
namespace {

using testing::Answer;
using testing::Command;
using testing::Harness;
using testing::kConsole;
using testing::kNode;
using testing::PacketWith;

constexpr auto kWait = std::chrono::seconds(10);

Packet WithDestination(Packet packet, std::uint16_t destination)
{
    packet.destination = destination;
    return packet;
}

Packet LongestData(std::uint8_t ack)
{
    Packet packet = PacketWith(kNode, kConsole, ack, 0, {});
    packet.count = kMaxDataBytes;
    for (std::size_t i = 0; i < kMaxDataBytes; ++i) packet.data[i] = static_cast<std::uint8_t>(i * 7);
    packet.destination = ack == 1 ? kNode : kConsole;
    packet.source = ack == 1 ? kConsole : kNode;
    return packet;
}

struct Exchange {
    Packet request;
    std::optional<Packet> answer;  // none: the next exchange's answer comes first
};

// The same answers as the node's own table, now from the firmware over a
// 9600 bit/s line: a sequence, since registers and the address carry over.
TEST(FirmwareTest, AnswersAsTheNodeDoes)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast"});
    ASSERT_TRUE(harness.Attach());
    const std::vector<Exchange> exchanges = {
        {Command({128, 0, 0, 0, 0}), Answer(0, 1, {128, 0, 0, 0, 0})},
        {Command({146, 7, 0, 255, 42}), Answer(0, 1, {146, 7, 0, 255, 42})},
        {Command({18, 0, 0, 0, 0}), Answer(0, 1, {18, 7, 0, 255, 42})},
        {Command({19}), Answer(0, 1, {19, 0, 0, 0, 0})},
        {Command({147, 1, 2}), Answer(2, 1, {147, 1, 2})},
        {Command({77, 1, 2, 3, 4}), Answer(2, 1, {77, 1, 2, 3, 4})},
        {Command({}), Answer(2, 1, {})},
        {PacketWith(kNode, kConsole, 1, 0, {42, 0, 0, 0, 0}), Answer(0, 0, {42, 0, 0, 0, 0})},
        {LongestData(1), LongestData(0)},
        {WithDestination(Command({144, 9, 9, 9, 9}), kBroadcastAddress), std::nullopt},
        {WithDestination(Command({144, 8, 8, 8, 8}), 5), std::nullopt},
        {Command({16, 0, 0, 0, 0}), Answer(0, 1, {16, 9, 9, 9, 9})},
        {Command({160, 0x34, 0x12, 0, 0}), PacketWith(kConsole, 0x1234, 0, 1, {160, 0x34, 0x12, 0, 0})},
        {Command({16, 0, 0, 0, 0}), std::nullopt},
        {WithDestination(Command({16, 0, 0, 0, 0}), 0x1234), PacketWith(kConsole, 0x1234, 0, 1, {16, 9, 9, 9, 9})},
    };
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        harness.Send(exchanges[i].request);
        if (exchanges[i].answer) {
            EXPECT_EQ(harness.Next(), exchanges[i].answer) << "exchange " << i;
        }
    }
    EXPECT_EQ(harness.Rejected(), 0u);
    EXPECT_EQ(harness.Stop(SIGTERM), 0);
}

// The address command writes the EEPROM, which a board keeps across power
// cycles; the harness keeps it in a file between runs.
TEST(FirmwareTest, NewAddressSurvivesARestart)
{
    char folder[] = "/tmp/telk-avr-eeprom-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string eeprom = std::string(folder) + "/eeprom.bin";
    {
        Harness first(TELK_AVR_PROGRAM, {"--fast", "--eeprom", eeprom});
        ASSERT_TRUE(first.Attach());
        first.Send(Command({160, 0x34, 0x12, 0, 0}));
        EXPECT_EQ(first.Next(), PacketWith(kConsole, 0x1234, 0, 1, {160, 0x34, 0x12, 0, 0}));
        EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Errors();
    }
    Harness second(TELK_AVR_PROGRAM, {"--fast", "--eeprom", eeprom});
    ASSERT_TRUE(second.Attach());
    second.Send(Command({128, 0, 0, 0, 0}));
    second.Send(WithDestination(Command({128, 0, 0, 0, 0}), 0x1234));
    EXPECT_EQ(second.Next(), PacketWith(kConsole, 0x1234, 0, 1, {128, 0, 0, 0, 0}));
    std::filesystem::remove_all(folder);
}

TEST(FirmwareTest, ScanSendsSamplesWithRow0UntilStopped)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast"});
    ASSERT_TRUE(harness.Attach());
    harness.Send(Command({144, 1, 2, 3, 4}));
    ASSERT_TRUE(harness.Next());
    harness.Send(PacketWith(kNode, 7, 1, 1, {255, 0, 0, 0, 0}));
    EXPECT_EQ(harness.Next(), PacketWith(7, kNode, 0, 1, {255, 0, 0, 0, 0}));
    for (const std::uint8_t sample : {0, 1, 2}) {
        EXPECT_EQ(harness.Next(), PacketWith(7, kNode, 0, 0, {sample, 1, 2, 3, 4}));
    }
    harness.Send(Command({254, 0, 0, 0, 0}));
    std::optional<Packet> packet;
    while ((packet = harness.Next()) && packet->cmd == 0) {}
    EXPECT_EQ(packet, Answer(0, 1, {254, 0, 0, 0, 0}));
    // Well over a simulated scan period of quiet.
    EXPECT_FALSE(harness.Next(std::chrono::milliseconds(500)));
}

// The divisor for 9600 bit/s at 16 MHz is 103: 16 * 104 = 1,664 cycles a bit
// (datasheet), and an 8N1 byte is 10 bits. byte_time.c counts the cycles of
// two bytes received and of one sent; its polling loops blur that by a few
// cycles, where a parity bit too many would add 1,664 a byte.
TEST(FirmwareTest, ByteTimeIsTenBitsBothWays)
{
    constexpr int kByteCycles = 10 * 16 * (103 + 1);
    constexpr int kPollingCycles = 32;
    Harness harness(TELK_AVR_PROGRAM, {"--fast", std::string(TELK_CRASH_FIRMWARE_DIR) + "/byte_time.elf"});
    ASSERT_TRUE(harness.Attach());
    harness.SendBytes(testing::Bytes{0x41, 0x42, 0x43});
    const std::vector<std::uint8_t> reply = harness.NextBytes(7);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[0], 0x41);
    EXPECT_EQ(reply[1], 0x42);
    EXPECT_EQ(reply[2], 0x43);
    const int receive_cycles = reply[3] | (reply[4] << 8);
    const int send_cycles = reply[5] | (reply[6] << 8);
    EXPECT_NEAR(receive_cycles, 2 * kByteCycles, kPollingCycles);
    EXPECT_NEAR(send_cycles, kByteCycles, kPollingCycles);
}

// A board at 9600 bit/s 8N1 receives and sends a byte in ten bit times, so
// it answers a stream of requests as fast as they come. With a byte time of
// eleven bits the answers fall behind and the simulated receiver overruns.
TEST(FirmwareTest, AnswersEveryRequestOfASustainedStream)
{
    constexpr std::size_t kRequests = 300;
    // docs/line-protocol.md's worked example: the console's default command to node 4.
    const testing::Bytes ping = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                                 0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};
    testing::Bytes stream;
    for (std::size_t i = 0; i < kRequests; ++i) stream.insert(stream.end(), ping.begin(), ping.end());
    Harness harness(TELK_AVR_PROGRAM, {"--fast"});
    ASSERT_TRUE(harness.Attach());
    harness.SendBytes(stream);
    std::size_t answered = 0;
    while (answered < kRequests && harness.Next(std::chrono::seconds(2)) == Answer(0, 1, {128, 0, 0, 0, 0})) {
        ++answered;
    }
    EXPECT_EQ(answered, kRequests);
    EXPECT_EQ(harness.Rejected(), 0u);
}

// Byte N, 2N, ... of those sent, delimiters not counted, goes up by one, and
// 0xFF down by one so that it never becomes a delimiter. The answers, to two
// writes of row 2 with 7 0 255 42, are docs/line-protocol.md's layout with
// the check computed apart from this code; with N = 7 the first answer's
// 7th and 14th bytes (0x02 and 0xFF) change and the second's 4th and 11th.
TEST(FirmwareTest, CorruptsEveryNthByteNotCountingDelimiters)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", "--corrupt-every", "7"});
    ASSERT_TRUE(harness.Attach());
    const testing::Bytes first = {0x00, 0x02, 0x01, 0x02, 0x04, 0x02, 0x05, 0x03, 0x04, 0x04,
                                  0x01, 0x92, 0x07, 0x05, 0xFE, 0x2A, 0x91, 0xE2, 0x00};
    const testing::Bytes second = {0x00, 0x02, 0x01, 0x02, 0x05, 0x02, 0x05, 0x02, 0x04, 0x04,
                                   0x01, 0x93, 0x07, 0x05, 0xFF, 0x2A, 0x91, 0xE2, 0x00};
    harness.Send(Command({146, 7, 0, 255, 42}));
    EXPECT_EQ(harness.NextBytes(first.size()), first);
    harness.Send(Command({146, 7, 0, 255, 42}));
    EXPECT_EQ(harness.NextBytes(second.size()), second);
}

TEST(FirmwareTest, CorruptedBytesMakeFramesFailTheirCheck)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", "--corrupt-every", "1"});
    ASSERT_TRUE(harness.Attach());
    harness.Send(Command({128, 0, 0, 0, 0}));
    harness.Send(Command({16, 0, 0, 0, 0}));
    EXPECT_FALSE(harness.Next(std::chrono::seconds(1)));
    EXPECT_EQ(harness.Rejected(), 2u);
}

class SignalTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalTest, EndsCleanlyAndRemovesItsLink)
{
    char folder[] = "/tmp/telk-avr-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/port";
    {
        Harness harness(TELK_AVR_PROGRAM, {"--link", link});
        ASSERT_TRUE(harness.Attach());
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(harness.Stop(GetParam()), 0) << harness.Errors();
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

struct CrashCase {
    std::string name;
    std::string firmware;
    std::string reason;
    std::string pc;  // empty: anywhere
};

void PrintTo(const CrashCase& row, std::ostream* out) { *out << row.name; }

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, EndsWithTheReasonAndTheProgramCounter)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", std::string(TELK_CRASH_FIRMWARE_DIR) + "/" + GetParam().firmware});
    EXPECT_EQ(harness.ExitStatus(), 3);
    EXPECT_NE(harness.Errors().find("firmware crashed: " + GetParam().reason), std::string::npos) << harness.Errors();
    EXPECT_NE(harness.Errors().find(" at PC 0x" + GetParam().pc), std::string::npos) << harness.Errors();
}

// The jump goes to word 0x3000, byte address 0x6000. The stack edges are
// described in stack_edge.c; each stands still at the address given.
INSTANTIATE_TEST_SUITE_P(
    Firmwares, CrashTest,
    ::testing::Values(CrashCase{"JumpPastTheCode", "crash_jump.elf", "jump to an unprogrammed address", "6000"},
                      CrashCase{"RunawayRecursion", "crash_stack.elf", "stack overflow into data", ""},
                      CrashCase{"PushIntoTheLastDataByte", "stack_edge_2.elf", "stack overflow into data (SP 0x010E)",
                                "00A4"},
                      CrashCase{"PointerHalfWrittenForThreeSteps", "stack_edge_4.elf",
                                "stack overflow into data (SP 0x0100)", "00AA"}),
    [](const auto& info) { return info.param.name; });

class StackEdgeTest : public ::testing::TestWithParam<std::string> {};

// Reaching the last free byte, or passing below it for the two instructions
// between the halves of a stack-pointer write, is no overflow.
TEST_P(StackEdgeTest, IsNoCrash)
{
    Harness harness(TELK_AVR_PROGRAM, {"--fast", std::string(TELK_CRASH_FIRMWARE_DIR) + "/" + GetParam()});
    ASSERT_TRUE(harness.Attach());
    // Millions of simulated instructions standing at the edge.
    EXPECT_FALSE(harness.Next(std::chrono::milliseconds(300)));
    EXPECT_EQ(harness.Stop(SIGTERM), 0) << harness.Errors();
    EXPECT_EQ(harness.Errors().find("crashed"), std::string::npos) << harness.Errors();
}

INSTANTIATE_TEST_SUITE_P(Firmwares, StackEdgeTest, ::testing::Values("stack_edge_1.elf", "stack_edge_3.elf"),
                         [](const auto& info) {
                             return info.param == "stack_edge_1.elf" ? "PushIntoTheLastFreeByte"
                                                                     : "PointerHalfWrittenForTwoSteps";
                         });

struct CommandLineCase {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, RefusesWithAReason)
{
    Harness harness(TELK_AVR_PROGRAM, GetParam().arguments);
    EXPECT_EQ(harness.ExitStatus(), GetParam().status);
    EXPECT_NE(harness.Errors().find(GetParam().message), std::string::npos) << harness.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(CommandLineCase{"UnknownOption", {"--baud", "300"}, 2, "unknown option: --baud"},
                      CommandLineCase{"ZeroCorruption", {"--corrupt-every", "0"}, 2,
                                      "telk-avr: --corrupt-every \"0\" is out of range 1..9223372036854775807\n"},
                      CommandLineCase{"MissingFirmware", {"/nonexistent/node.elf"}, 1, "cannot read the firmware"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace telk
