// telk-extcap's interface toolbar driven as Wireshark drives it: the test
// makes the capture fifo and both control pipes, starts a capture on a
// pseudo-terminal, writes control messages built by hand ('T', a 3-byte
// big-endian length counting the control number, the command and the
// payload) and reads the request off the line, the status bar's texts and
// the enabling of the controls off control-out, and the capture from the
// fifo. Messages that are no message are passed over and the capture goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "packets.h"
#include "pcapng_reader.h"
#include "device_lock.h"
#include "pseudo_terminal.h"
#include "tool_process.h"

namespace telk::testing {
namespace {

const std::string kExtcap = std::string(TELK_TOOLS_BIN) + "/telk-extcap";

// The commands of Wireshark's control messages.
constexpr std::uint8_t kInitialized = 0;
constexpr std::uint8_t kSet = 1;
constexpr std::uint8_t kEnable = 4;
constexpr std::uint8_t kDisable = 5;
constexpr std::uint8_t kStatusbar = 6;
// The controls as --extcap-interfaces numbers them.
constexpr std::uint8_t kScan = 0;
constexpr std::uint8_t kNode = 1;
constexpr std::uint8_t kRow = 2;
constexpr std::uint8_t kReadRow = 3;
// The number of messages about no control, as the status bar's.
constexpr std::uint8_t kNoControl = 255;

Bytes Message(std::uint8_t control, std::uint8_t command, const std::string& payload = "")
{
    const std::size_t length = payload.size() + 2;
    Bytes bytes = {'T', static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length), control, command};
    for (const char byte : payload) bytes.push_back(static_cast<std::uint8_t>(byte));
    return bytes;
}

struct Said {
    std::uint8_t control;
    std::uint8_t command;
    std::string payload;
    bool operator==(const Said&) const = default;
};

void PrintTo(const Said& said, std::ostream* out)
{
    *out << "{" << int{said.control} << ", " << int{said.command} << ", \"" << said.payload << "\"}";
}

// The console's request as docs/line-protocol.md has it: from the station
// to node, CMD 1, ACK 1, EDM 4, the command byte and four zeros.
Bytes Request(std::uint16_t node, std::uint8_t command, std::uint16_t from = 7)
{
    Packet packet = MakePacket(node, from, 5);
    packet.data[0] = command;
    for (int index = 1; index < 5; ++index) packet.data[index] = 0;
    return Frame(packet);
}

// A capture on a pseudo-terminal with the toolbar's pipes, as Wireshark
// starts one: the fifo and control-out opened for reading first.
class ExtcapToolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("telk_extcap_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        for (const char* name : {"capture", "in", "out"}) ASSERT_EQ(::mkfifo((folder_ / name).c_str(), 0600), 0);
        capture_ = ::open((folder_ / "capture").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        out_ = ::open((folder_ / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ::close(::open(line_.SlavePath().c_str(), O_RDWR | O_NOCTTY));
        extcap_.emplace(kExtcap, std::vector<std::string>{"--extcap-interface", "telk-test", "--device",
                                                          line_.SlavePath(), "--capture", "--fifo",
                                                          (folder_ / "capture").string(), "--from", "7",
                                                          "--extcap-control-in", (folder_ / "in").string(),
                                                          "--extcap-control-out", (folder_ / "out").string()});
        ASSERT_TRUE(line_.WaitUntilClaimed());
        // The program opens control-in for reading once the line is open.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (in_ < 0 && std::chrono::steady_clock::now() < deadline) {
            in_ = ::open((folder_ / "in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (in_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(in_, 0);
    }
    void TearDown() override
    {
        // Asked to end as Wireshark asks, so that it leaves no lock file.
        if (extcap_ && !ended_) {
            extcap_->Signal(SIGTERM);
            extcap_->Finish(10000);
        }
        extcap_.reset();
        for (const int descriptor : {in_, out_, capture_}) {
            if (descriptor >= 0) ::close(descriptor);
        }
        std::filesystem::remove_all(folder_);
    }

    void Send(const Bytes& bytes) { ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Control-out's messages until count have come or a while has passed.
    std::vector<Said> Told(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::uint8_t bytes[4096];
            const ssize_t got = ::read(out_, bytes, sizeof bytes);
            if (got > 0) told_bytes_.insert(told_bytes_.end(), bytes, bytes + got);
            std::vector<Said> told;
            std::size_t at = 0;
            while (told_bytes_.size() >= at + 6 && told_bytes_[at] == 'T') {
                const std::size_t length = (std::size_t{told_bytes_[at + 1]} << 16) |
                                           (std::size_t{told_bytes_[at + 2]} << 8) | told_bytes_[at + 3];
                if (told_bytes_.size() < at + 4 + length) break;
                told.push_back({told_bytes_[at + 4], told_bytes_[at + 5],
                                std::string(told_bytes_.begin() + static_cast<std::ptrdiff_t>(at + 6),
                                            told_bytes_.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
                at += 4 + length;
            }
            if (told.size() >= count) return told;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // The frames of the capture so far: outbound ones marked.
    std::vector<std::pair<bool, Bytes>> Captured()
    {
        std::uint8_t bytes[65536];
        for (ssize_t got; (got = ::read(capture_, bytes, sizeof bytes)) > 0;) {
            reader_.Append(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(got)));
        }
        while (reader_.Next() == capture::PcapngReader::Step::kPacket) {
            captured_.emplace_back(reader_.packet().outbound, reader_.packet().bytes);
        }
        return captured_;
    }

    // Ends the capture with signal; how it ended.
    ToolResult End(int signal)
    {
        extcap_->Signal(signal);
        ended_ = true;
        return extcap_->Finish(10000);
    }

    PseudoTerminal line_;
    std::optional<ToolProcess> extcap_;
    bool ended_ = false;

private:
    std::filesystem::path folder_;
    int capture_ = -1;
    int out_ = -1;
    int in_ = -1;
    Bytes told_bytes_;
    capture::PcapngReader reader_;
    std::vector<std::pair<bool, Bytes>> captured_;
};

struct ToolbarCase {
    const char* name;
    Bytes messages;
    Bytes request;
    std::string status;
};

class ExtcapToolbarTest : public ExtcapToolbar, public ::testing::WithParamInterface<ToolbarCase> {};

TEST_P(ExtcapToolbarTest, SendsTheRequestAndSaysSoInTheStatusBar)
{
    Send(Message(kNoControl, kInitialized));
    // The controls that send are enabled while the line is open.
    EXPECT_EQ(Told(2), (std::vector<Said>{{kScan, kEnable, ""}, {kReadRow, kEnable, ""}}));
    Send(GetParam().messages);
    const std::vector<Said> told = Told(3);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], (Said{kNoControl, kStatusbar, GetParam().status}));
    EXPECT_EQ(line_.Read(2000), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ExtcapToolbarTest,
    ::testing::Values(
        ToolbarCase{"ScanOnToTheNodeGiven", Message(kNode, kSet, "9") + Message(kScan, kSet, std::string(1, '\1')),
                    Request(9, 255), "scan on to 9 sent"},
        ToolbarCase{"ScanOffToTheDefaultNode", Message(kScan, kSet, std::string(1, '\0')), Request(4, 254),
                    "scan off to 4 sent"},
        ToolbarCase{"RowReadOfTheRowChosen", Message(kRow, kSet, "3") + Message(kReadRow, kSet), Request(4, 19),
                    "row 3 read to 4 sent"},
        ToolbarCase{"HexNodeAndTheFirstRow", Message(kNode, kSet, "0x0102") + Message(kReadRow, kSet),
                    Request(0x0102, 16), "row 0 read to 258 sent"},
        // Passed over: bytes before a header, a length that does not even
        // hold the control number and command, an unknown control, a
        // boolean of two bytes, a message too long to keep whose payload
        // holds what looks like a scan on; then the button still works.
        ToolbarCase{"NothingButTheLastOfMalformedMessages",
                    Bytes{'x', 'y', 0x00} + Bytes{'T', 0, 0, 1, kScan} + Message(9, kSet, "1") +
                        Message(kScan, kSet, std::string(2, '\1')) +
                        Message(kRow, kSet, [] {
                            const Bytes inside = Message(kScan, kSet, std::string(1, '\1'));
                            std::string payload(inside.begin(), inside.end());
                            return payload + std::string(300, 'T');
                        }()) +
                        Message(kReadRow, kSet),
                    Request(4, 16), "row 0 read to 4 sent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtcapToolbar, RefusedValueIsSaidAndTheOldOneKept)
{
    Send(Message(kNode, kSet, "70000") + Message(kRow, kSet, "4") + Message(kReadRow, kSet));
    EXPECT_EQ(Told(3), (std::vector<Said>{{kNoControl, kStatusbar, "Node \"70000\" is out of range 0..65535"},
                                          {kNoControl, kStatusbar, "Row \"4\" is out of range 0..3"},
                                          {kNoControl, kStatusbar, "row 0 read to 4 sent"}}));
    EXPECT_EQ(line_.Read(2000), Request(4, 16));
}

// The request goes out in the capture and the node's answer comes in.
TEST_F(ExtcapToolbar, RequestAndAnswerInTheCapture)
{
    Send(Message(kNoControl, kInitialized) + Message(kRow, kSet, "2") + Message(kReadRow, kSet));
    ASSERT_EQ(Told(3).size(), 3u);
    ASSERT_EQ(line_.Read(2000), Request(4, 18));
    Packet answer = MakePacket(7, 4, 5, kEdmCrc16, 0, 1);
    const std::uint8_t row[5] = {18, 11, 22, 33, 44};
    std::copy(std::begin(row), std::end(row), answer.data.begin());
    line_.Write(Frame(answer));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Captured().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Captured(), (std::vector<std::pair<bool, Bytes>>{{true, Request(4, 18)}, {false, Frame(answer)}}));
}

class ExtcapToolbarSignalTest : public ExtcapToolbar, public ::testing::WithParamInterface<int> {};

TEST_P(ExtcapToolbarSignalTest, EndsTheCaptureCleanlyWithTheToolbarInUse)
{
    Send(Message(kNoControl, kInitialized) + Message(kScan, kSet, std::string(1, '\1')));
    ASSERT_EQ(Told(3).size(), 3u);
    ASSERT_EQ(line_.Read(2000), Request(4, 255));
    const ToolResult ended = End(GetParam());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_FALSE(std::filesystem::exists(pty::LockFilePath(line_.SlavePath())));
    EXPECT_EQ(Captured(), (std::vector<std::pair<bool, Bytes>>{{true, Request(4, 255)}}));
}

INSTANTIATE_TEST_SUITE_P(Signals, ExtcapToolbarSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "Sigint"
                                                : info.param == SIGTERM ? "Sigterm"
                                                                        : "Sighup");
                         });

}  // namespace
}  // namespace telk::testing
