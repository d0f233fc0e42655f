// Capture files written by the pcapng writer, opened by tshark with the
// dissector packaging/wireshark/telk.lua: a scripted session with the
// simulated node decodes to the fields docs/node.md gives, a bad check
// raises the expert warning, filters keep exactly the frames they name, a
// capture of 100,000 frames counts right, and a file cut short or left by a
// killed writer opens with its whole frames. Exits 77 (skipped) without
// tshark.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec.h"
#include "node_behaviour.h"
#include "packets.h"
#include "pcapng_writer.h"
#include "tshark_run.h"

namespace telk::capture {
namespace {

using namespace telk::testing;

// Microsecond steps from a fixed moment, one per frame.
Timestamp At(int step) { return Timestamp{std::chrono::microseconds{1700000000000000 + step * 1000}}; }

struct CapturedFrame {
    Bytes bytes;
    Direction direction = Direction::kInbound;
    std::optional<Rejection> rejection;
};

void WriteCapture(const fs::path& path, const std::vector<CapturedFrame>& frames)
{
    std::error_code error;
    std::optional<PcapngWriter> writer =
        PcapngWriter::Create(path.string(), {"telk tests", "/dev/ttyS1", "T.E.L.K line, 9600 8N1"}, error);
    ASSERT_TRUE(writer) << error.message();
    ASSERT_EQ(writer->Start(), WriteOutcome::kWritten);
    int step = 0;
    for (const CapturedFrame& frame : frames) {
        const WriteOutcome outcome = frame.rejection ? writer->WriteRejected(At(step), frame.bytes, *frame.rejection)
                                                     : writer->WriteFrame(At(step), frame.bytes, frame.direction);
        ASSERT_EQ(outcome, WriteOutcome::kWritten);
        ++step;
    }
}

Bytes Encoded(const Packet& packet)
{
    std::array<std::uint8_t, kMaxFrameBytes> out{};
    const std::size_t length = EncodeFrame(packet, out);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

constexpr std::uint16_t kConsole = 1;
constexpr std::uint16_t kNode = 4;

// The console's requests, built as docs/line-protocol.md describes, and the
// simulated node's answers as its own encoder sends them.
std::vector<CapturedFrame> NodeSession()
{
    node::NodeBehaviour node;
    std::vector<CapturedFrame> frames;
    node::Millis now{0};
    auto request = [&](std::uint16_t destination, std::initializer_list<std::uint8_t> data) {
        const Packet packet = PacketWith(destination, kConsole, kAckRequested, 1, data);
        frames.push_back({Frame(packet), Direction::kOutbound, {}});
        if (const std::optional<Packet> answer = node.Handle(packet, now)) {
            frames.push_back({Encoded(*answer), Direction::kInbound, {}});
        }
        now += node::Millis{10};
    };
    request(kNode, {146, 7, 0, 255, 42});  // 1, 2: write row 2
    request(kNode, {18, 0, 0, 0, 0});      // 3, 4: read row 2
    request(kNode, {255, 0, 0, 0, 0});     // 5, 6: scan on
    now += node::Millis{100};
    frames.push_back({Encoded(node.Tick(now).value()), Direction::kInbound, {}});  // 7: a scan packet
    request(kNode, {254, 0, 0, 0, 0});                                            // 8, 9: scan off
    request(kNode, {77, 1, 2, 3, 4});                                             // 10, 11: not a command
    request(kBroadcastAddress, {144, 9, 8, 7, 6});                                // 12: no answer
    // 13: the default command with its check's high byte changed from 0x45.
    frames.push_back({{0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01, 0x01, 0x80, 0x01, 0x01, 0x01, 0x03,
                       0xB6, 0x46, 0x00},
                      Direction::kInbound,
                      Rejection::kBadCheck});
    // 14: noise up to the next frame's opening delimiter.
    frames.push_back({{0x12, 0x34, 0x56, 0x00}, Direction::kInbound, Rejection::kOutsideFrame});
    // 15: the default command from docs/line-protocol.md, received after
    // noise that took its opening delimiter.
    frames.push_back(
        {{0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01, 0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00},
         Direction::kInbound,
         {}});
    return frames;
}

class WiresharkTest : public ::testing::Test {
protected:
    void SetUp() override { capture_ = scratch_.path() / "session.pcapng"; }

    // The frame numbers that a display filter keeps.
    std::vector<int> Kept(const std::string& filter)
    {
        const TsharkRun run = Tshark(
            scratch_, "-r " + Quoted(capture_.string()) + " -Y " + Quoted(filter) + " -T fields -e frame.number");
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<int> numbers;
        for (const std::string& line : Lines(run.out)) numbers.push_back(std::stoi(line));
        return numbers;
    }

    Scratch scratch_;
    fs::path capture_;
};

const std::vector<std::string> kFields = {"frame.packet_flags_direction",
                                          "telk.sad",
                                          "telk.dad",
                                          "telk.ndb",
                                          "telk.edm",
                                          "telk.ack",
                                          "telk.cmd",
                                          "telk.data",
                                          "telk.command",
                                          "telk.row",
                                          "telk.registers",
                                          "telk.value",
                                          "telk.crc.status",
                                          "telk.broadcast",
                                          "telk.rejected"};

struct ExpectedFrame {
    std::string direction;  // 0x00000001 inbound, 0x00000002 outbound
    std::string sad, dad, ndb, edm, ack, cmd, data, command, row, registers, value, crc_status, broadcast;
    bool rejected = false;
};

TEST_F(WiresharkTest, NodeSessionDecodesToTheFieldsOfItsPackets)
{
    WriteCapture(capture_, NodeSession());
    std::string arguments = "-r " + Quoted(capture_.string()) + " -T fields -E separator=/t -E occurrence=f";
    for (const std::string& field : kFields) arguments += " -e " + field;
    const TsharkRun run = Tshark(scratch_, arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    // From docs/node.md: answers go from 4 to 1 with EDM 4, ACK 0 (2 for a
    // NAK), the request's CMD and its command byte first.
    const std::vector<ExpectedFrame> expected = {
        {"0x00000002", "1", "4", "5", "4", "1", "1", "92 07 00 ff 2a", "146", "2", "07 00 ff 2a", "", "1", ""},
        {"0x00000001", "4", "1", "5", "4", "0", "1", "92 07 00 ff 2a", "146", "2", "07 00 ff 2a", "", "1", ""},
        {"0x00000002", "1", "4", "5", "4", "1", "1", "12 00 00 00 00", "18", "2", "00 00 00 00", "", "1", ""},
        {"0x00000001", "4", "1", "5", "4", "0", "1", "12 07 00 ff 2a", "18", "2", "07 00 ff 2a", "", "1", ""},
        {"0x00000002", "1", "4", "5", "4", "1", "1", "ff 00 00 00 00", "255", "", "", "", "1", ""},
        {"0x00000001", "4", "1", "5", "4", "0", "1", "ff 00 00 00 00", "255", "", "", "", "1", ""},
        // The first scan packet: value 0, then register row 0 (all zero).
        {"0x00000001", "4", "1", "5", "4", "0", "0", "00 00 00 00 00", "", "", "", "0", "1", ""},
        {"0x00000002", "1", "4", "5", "4", "1", "1", "fe 00 00 00 00", "254", "", "", "", "1", ""},
        {"0x00000001", "4", "1", "5", "4", "0", "1", "fe 00 00 00 00", "254", "", "", "", "1", ""},
        {"0x00000002", "1", "4", "5", "4", "1", "1", "4d 01 02 03 04", "77", "", "", "", "1", ""},
        {"0x00000001", "4", "1", "5", "4", "2", "1", "4d 01 02 03 04", "77", "", "", "", "1", ""},
        {"0x00000002", "1", "65535", "5", "4", "1", "1", "90 09 08 07 06", "144", "0", "09 08 07 06", "", "1", "1"},
        {"0x00000001", "1", "4", "5", "4", "1", "1", "80 00 00 00 00", "128", "", "", "", "0", "", true},
        {"0x00000001", "", "", "", "", "", "", "", "", "", "", "", "", "", true},
        {"0x00000001", "1", "4", "5", "4", "1", "1", "80 00 00 00 00", "128", "", "", "", "1", ""},
    };
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        SCOPED_TRACE("frame " + std::to_string(index + 1) + ": " + lines[index]);
        const std::vector<std::string> got = Split(lines[index], '\t');
        ASSERT_EQ(got.size(), kFields.size());
        const ExpectedFrame& want = expected[index];
        const std::vector<std::string> wanted = {want.direction, want.sad,   want.dad,        want.ndb,      want.edm,
                                                 want.ack,       want.cmd,   want.data,       want.command,  want.row,
                                                 want.registers, want.value, want.crc_status, want.broadcast};
        for (std::size_t field = 0; field < wanted.size(); ++field) {
            EXPECT_EQ(got[field], wanted[field]) << kFields[field];
        }
        EXPECT_EQ(!got.back().empty(), want.rejected) << "telk.rejected: " << got.back();
    }
}

TEST_F(WiresharkTest, LongFrameWithFullRunsDecodes)
{
    // 300 data bytes 1..255, 1..45: the stuffing's 0xFF codes carry no zero.
    Packet packet = telk::testing::MakePacket(kConsole, kNode, 300, kEdmCrc16, 0, 0);
    for (std::size_t index = 0; index < 300; ++index) packet.data[index] = static_cast<std::uint8_t>(index % 255 + 1);
    WriteCapture(capture_, {{Frame(packet), Direction::kInbound, {}}});
    const TsharkRun run = Tshark(scratch_, "-r " + Quoted(capture_.string()) +
                                               " -T fields -E separator=/t -e telk.ndb -e telk.crc.status"
                                               " -e telk.data");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string data;
    for (std::size_t index = 0; index < 300; ++index) {
        char hex[4];
        std::snprintf(hex, sizeof hex, index == 0 ? "%02x" : " %02x", packet.data[index]);
        data += hex;
    }
    EXPECT_EQ(run.out, "300\t1\t" + data + "\n");
}

TEST_F(WiresharkTest, EveryRowAndTheLongestFrameDecode)
{
    std::vector<CapturedFrame> frames;
    // Read and write of rows 0..3: commands 16..19 and 144..147.
    for (std::uint8_t row = 0; row < 4; ++row) {
        frames.push_back({Frame(PacketWith(kNode, kConsole, kAckRequested, 1, {static_cast<std::uint8_t>(16 + row), 0,
                                                                                  0, 0, 0})),
                          Direction::kOutbound,
                          {}});
        frames.push_back({Frame(PacketWith(kNode, kConsole, kAckRequested, 1,
                                           {static_cast<std::uint8_t>(144 + row), 1, 2, 3, row})),
                          Direction::kOutbound,
                          {}});
    }
    // 512 data bytes, with a good check and with its low byte changed.
    const Bytes longest = Frame(telk::testing::MakePacket(kConsole, kNode, 512, kEdmCrc16, 0, 0));
    Bytes longest_bad = longest;
    longest_bad[longest_bad.size() - 3] ^= 0x01;
    frames.push_back({longest, Direction::kInbound, {}});
    frames.push_back({longest_bad, Direction::kInbound, Rejection::kBadCheck});
    WriteCapture(capture_, frames);

    const TsharkRun run = Tshark(scratch_, "-r " + Quoted(capture_.string()) +
                                               " -T fields -E separator=/t -e telk.command -e telk.row"
                                               " -e telk.registers -e telk.ndb -e telk.crc.status -e telk.reason");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  "16\t0\t00 00 00 00\t5\t1\t",
                                  "144\t0\t01 02 03 00\t5\t1\t",
                                  "17\t1\t00 00 00 00\t5\t1\t",
                                  "145\t1\t01 02 03 01\t5\t1\t",
                                  "18\t2\t00 00 00 00\t5\t1\t",
                                  "146\t2\t01 02 03 02\t5\t1\t",
                                  "19\t3\t00 00 00 00\t5\t1\t",
                                  "147\t3\t01 02 03 03\t5\t1\t",
                                  "\t\t\t512\t1\t",
                                  "\t\t\t512\t0\tbad check",
                              }))
        << run.out;
}

TEST_F(WiresharkTest, InterfaceNamesTheDeviceAndTimesAreMicroseconds)
{
    WriteCapture(capture_, NodeSession());
    const TsharkRun run = Tshark(scratch_, "-r " + Quoted(capture_.string()) +
                                               " -c 2 -T fields -E separator=/t -e frame.interface_name"
                                               " -e frame.interface_description -e frame.time_epoch");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  "/dev/ttyS1\tT.E.L.K line, 9600 8N1\t1700000000.000000000",
                                  "/dev/ttyS1\tT.E.L.K line, 9600 8N1\t1700000000.001000000",
                              }));
}

TEST_F(WiresharkTest, BadCheckRaisesTheExpertWarning)
{
    WriteCapture(capture_, NodeSession());
    EXPECT_EQ(Kept("telk.crc.bad"), std::vector<int>{13});
    const TsharkRun run = Tshark(scratch_, "-r " + Quoted(capture_.string()) +
                                               " -Y frame.number==13 -T fields -E occurrence=a -E aggregator=/s"
                                               " -e _ws.expert.severity -e telk.crc -e telk.crc.computed");
    ASSERT_EQ(run.status, 0) << run.err;
    // The writer's comment (0x00100000) and the warning (0x00600000); the
    // received check 0x46b6, the right one 0x45b6.
    EXPECT_EQ(run.out, "1048576 6291456\t0x46b6\t0x45b6\n");
}

TEST_F(WiresharkTest, RejectedBytesShowAsMalformedWithTheWritersReason)
{
    WriteCapture(capture_, NodeSession());
    EXPECT_EQ(Kept("telk.malformed"), std::vector<int>{14});
    EXPECT_EQ(Kept("frame.comment contains \"outside a frame\""), std::vector<int>{14});
    EXPECT_EQ(Kept("frame.comment contains \"bad check\""), std::vector<int>{13});
}

// The default command from docs/line-protocol.md twice, a broadcast ping
// (its check from Python's binascii.crc_hqx, stuffed by hand), the default
// command with a bad check, and noise: 19 line bytes a frame.
std::vector<CapturedFrame> StationMix()
{
    const Bytes ping = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                        0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};
    const Bytes broadcast = {0x00, 0x04, 0xFF, 0xFF, 0x01, 0x02, 0x05, 0x02, 0x04, 0x03,
                             0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0x18, 0xA9, 0x00};
    Bytes bad_check = ping;
    bad_check[17] = 0x46;
    return {{ping, Direction::kOutbound, {}},
            {broadcast, Direction::kOutbound, {}},
            {ping, Direction::kOutbound, {}},
            {bad_check, Direction::kInbound, Rejection::kBadCheck},
            {{0x11, 0x22, 0x00}, Direction::kInbound, Rejection::kOutsideFrame}};
}

std::string StationTable(const std::string& filter, const std::vector<std::string>& pairs,
                         const std::vector<std::string>& rejected)
{
    const std::string rule(56, '=');
    std::string text = rule + "\nT.E.L.K stations\nFilter: " + filter + "\n\n" +
                       "SAD -> DAD                         Frames        Bytes\n";
    for (const std::string& line : pairs) text += line + "\n";
    text += "\nRejected                           Chunks        Bytes\n";
    for (const std::string& line : rejected) text += line + "\n";
    return text + rule + "\n";
}

TEST_F(WiresharkTest, StationStatisticsCountFramesAndBytesPerPairAndRejectedByReason)
{
    WriteCapture(capture_, StationMix());
    struct Case {
        std::string argument, filter;
        std::vector<std::string> pairs, rejected;
    };
    const std::vector<Case> cases = {
        {"telk,stations",
         "<none>",
         {"1 -> 4                                  2           38",
          "1 -> 65535                              1           19"},
         {"bad check                               1           19",
          "bytes outside a frame                   1            3"}},
        {"telk,stations,telk.dad==4",
         "telk.dad==4",
         {"1 -> 4                                  2           38"},
         {"bad check                               1           19"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const TsharkRun run = Tshark(scratch_, "-r " + Quoted(capture_.string()) + " -q -z " + c.argument);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, StationTable(c.filter, c.pairs, c.rejected));
    }
}

TEST_F(WiresharkTest, FiltersKeepExactlyTheFramesTheyName)
{
    WriteCapture(capture_, NodeSession());
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"telk.dad == 4 && telk.command == 18", {3}},
        {"telk.command == 18", {3, 4}},
        {"telk.dad == 4", {1, 3, 5, 8, 10, 13, 15}},
        {"telk.sad == 4", {2, 4, 6, 7, 9, 11}},
        {"telk.ndb == 5 && telk.edm == 4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}},
        {"telk.ack == 2", {11}},
        {"telk.cmd == 0", {7}},
        {"telk.value == 0", {7}},
        {"telk.broadcast", {12}},
        {"telk.row == 2", {1, 2, 3, 4}},
        {"telk.command == 255 || telk.command == 254", {5, 6, 8, 9}},
        {"telk.registers == 07:00:ff:2a", {1, 2, 4}},
        {"telk.data[0] == 0x4d", {10, 11}},
        {"telk.rejected", {13, 14}},
        {"frame.packet_flags_direction == 2", {1, 3, 5, 8, 10, 12}},
    };
    for (const auto& [filter, frames] : cases) {
        EXPECT_EQ(Kept(filter), frames) << filter;
    }
}

TEST_F(WiresharkTest, HundredThousandFramesOpenFilterAndCount)
{
    constexpr int kFrames = 100000;
    std::vector<CapturedFrame> frames;
    frames.reserve(kFrames);
    for (int index = 0; index < kFrames; ++index) {
        // DAD 0..9 in turn, commands 16..19 in turn: DAD 4 with command 18
        // is every index that is 14 modulo 20.
        const auto destination = static_cast<std::uint16_t>(index % 10);
        const auto command = static_cast<std::uint8_t>(16 + index % 4);
        frames.push_back({Frame(PacketWith(destination, kConsole, kAckRequested, 1, {command, 0, 0, 0, 0})),
                          Direction::kOutbound,
                          {}});
    }
    WriteCapture(capture_, frames);

    const TsharkRun all = Tshark(scratch_, "-r " + Quoted(capture_.string()) +
                                               " -T fields -E separator=/t -e telk.dad -e telk.command -e "
                                               "telk.crc.status");
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<std::string> lines = Lines(all.out);
    EXPECT_EQ(lines.size(), std::size_t{kFrames});
    int good_checks = 0;
    int to_four = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() == 3 && fields[2] == "1") ++good_checks;
        if (!fields.empty() && fields[0] == "4") ++to_four;
    }
    EXPECT_EQ(good_checks, kFrames);
    EXPECT_EQ(to_four, kFrames / 10);
    EXPECT_EQ(Kept("telk.dad == 4 && telk.command == 18").size(), std::size_t{kFrames / 20});
}

TEST_F(WiresharkTest, FileCutInsideTheLastBlockOpensWithTheWholeFrames)
{
    std::vector<CapturedFrame> session = NodeSession();
    session.resize(5);
    WriteCapture(capture_, session);
    const std::uintmax_t size = fs::file_size(capture_);
    // The last block is frame 5's: 32 bytes around 19 of frame padded to 20,
    // 12 of flags and end of options.
    const std::uintmax_t last_block = 32 + 20 + 12;
    for (const std::uintmax_t cut : {std::uintmax_t{1}, std::uintmax_t{10}, last_block - 8, last_block - 1}) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " bytes");
        const fs::path cut_file = scratch_.path() / "cut.pcapng";
        fs::copy_file(capture_, cut_file, fs::copy_options::overwrite_existing);
        fs::resize_file(cut_file, size - cut);
        const TsharkRun run =
            Tshark(scratch_, "-r " + Quoted(cut_file.string()) + " -T fields -e telk.sad -e telk.command");
        EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"1\t146", "4\t146", "1\t18", "4\t18"}));
        EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;
    }
}

TEST_F(WiresharkTest, CaptureOfAKilledWriterOpens)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::error_code error;
        std::optional<PcapngWriter> writer = PcapngWriter::Create(capture_.string(), {"", "/dev/ttyS1", ""}, error);
        if (!writer || writer->Start() != WriteOutcome::kWritten) ::_exit(1);
        const Bytes frame = Frame(PacketWith(kNode, kConsole, kAckRequested, 1, {18, 0, 0, 0, 0}));
        for (int step = 0;; ++step) writer->WriteFrame(At(step), frame, Direction::kOutbound);
    }
    while (!fs::exists(capture_) || fs::file_size(capture_) < 200000) ::usleep(1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const TsharkRun run = Tshark(scratch_, "-r " + Quoted(capture_.string()) + " -T fields -e telk.crc.status");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_GE(lines.size(), 1000u);
    for (const std::string& line : lines) ASSERT_EQ(line, "1");
}

TEST(WiresharkFolders, DissectorIsInstalledWhereWiresharkLooksForLuaPlugins)
{
    FILE* pipe = ::popen("tshark -G folders 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string folders;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) folders += buffer;
    ::pclose(pipe);
    const std::regex line(R"((^|\n)Global Lua Plugins:\s+/usr/)" TELK_LUA_PLUGIN_DIR R"(\n)");
    EXPECT_TRUE(std::regex_search(folders, line)) << folders;
}

}  // namespace
}  // namespace telk::capture

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests) && std::system("tshark -v >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "tshark not found: skipped (scripts/install-deps installs it)\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
