// The pcapng writer's blocks against bytes worked out by hand from the
// pcapng format, and its file when the disk is full or the reader is gone.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "pcapng_writer.h"

namespace telk::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// 2023-11-14 22:13:20.123456 UTC: 1700000000123456 µs = 0x00060A24'18202240.
constexpr Timestamp kTime{std::chrono::microseconds{1700000000123456}};
const Bytes kTimeBytes = {0x24, 0x0A, 0x06, 0x00, 0x40, 0x22, 0x20, 0x18};

// The console's default command from docs/line-protocol.md, 19 bytes.
const Bytes kDefaultCommand = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                               0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};

const Bytes kSectionHeader = Bytes{0x0A, 0x0D, 0x0D, 0x0A, 0x28, 0x00, 0x00, 0x00,  // type, length 40
                                   0x4D, 0x3C, 0x2B, 0x1A,                          // byte-order magic
                                   0x01, 0x00, 0x00, 0x00,                          // version 1.0
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // section length unknown
                                   0x04, 0x00, 0x04, 0x00}                          // shb_userappl, 4 bytes
                             + Text("telk") + Bytes{0x00, 0x00, 0x00, 0x00,         // end of options
                                                    0x28, 0x00, 0x00, 0x00};

const Bytes kInterface = Bytes{0x01, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00,  // type, length 56
                               0x93, 0x00, 0x00, 0x00,                          // link type 147, reserved
                               0xFF, 0xFF, 0x00, 0x00,                          // snap length 65535
                               0x02, 0x00, 0x0A, 0x00}                          // if_name, 10 bytes
                         + Text("/dev/ttyS1") + Bytes{0x00, 0x00,               // padding
                                                      0x03, 0x00, 0x04, 0x00}   // if_description, 4 bytes
                         + Text("line") + Bytes{0x09, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00,  // if_tsresol 10^-6
                                                0x00, 0x00, 0x00, 0x00,                          // end of options
                                                0x38, 0x00, 0x00, 0x00};

const Bytes kOutboundCommand = Bytes{0x06, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,  // type, length 64
                                     0x00, 0x00, 0x00, 0x00}                          // interface 0
                               + kTimeBytes +
                               Bytes{0x13, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00}    // 19 captured, 19 sent
                               + kDefaultCommand + Bytes{0x00}                          // padding
                               + Bytes{0x02, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00,  // epb_flags: outbound
                                       0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};

const CaptureHeader kHeader{"telk", "/dev/ttyS1", "line"};

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PcapngBlocks, SectionHeaderNamesTheApplication) { EXPECT_EQ(SectionHeaderBlock("telk"), kSectionHeader); }

TEST(PcapngBlocks, SectionHeaderWithoutApplicationHasNoOptions)
{
    const Bytes expected = {0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0x00, 0x00, 0x00, 0x4D, 0x3C, 0x2B, 0x1A, 0x01, 0x00,
                            0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1C, 0x00, 0x00, 0x00};
    EXPECT_EQ(SectionHeaderBlock(""), expected);
}

TEST(PcapngBlocks, InterfaceIsUserLinkTypeWithDeviceAndMicroseconds)
{
    EXPECT_EQ(InterfaceDescriptionBlock("/dev/ttyS1", "line"), kInterface);
}

TEST(PcapngBlocks, SentFrameIsMarkedOutbound)
{
    EXPECT_EQ(EnhancedPacketBlock(kTime, kDefaultCommand, Direction::kOutbound), kOutboundCommand);
}

TEST(PcapngBlocks, ReceivedFrameIsMarkedInbound)
{
    Bytes expected = kOutboundCommand;
    expected[8 + 4 + 8 + 8 + 20 + 4] = 0x01;  // the flags' low byte
    EXPECT_EQ(EnhancedPacketBlock(kTime, kDefaultCommand, Direction::kInbound), expected);
}

TEST(PcapngBlocks, RejectedBytesAreInboundWithTheReason)
{
    const Bytes bytes = {0x01, 0x02, 0x00};
    const Bytes bad_check = Bytes{0x06, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}  // length 72
                            + kTimeBytes +
                            Bytes{0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02,
                                  0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x01,  // inbound, CRC error
                                  0x01, 0x00, 0x13, 0x00}                                      // opt_comment, 19 bytes
                            + Text("rejected: bad check") + Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00};
    // Outbound is ignored: rejected bytes were received.
    EXPECT_EQ(EnhancedPacketBlock(kTime, bytes, Direction::kOutbound, Rejection::kBadCheck), bad_check);

    const Bytes outside = Bytes{0x06, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}  // 84
                          + kTimeBytes + Bytes{0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00,
                                               0x00, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,  // inbound only
                                               0x01, 0x00, 0x1F, 0x00}  // opt_comment, 31 bytes
                          + Text("rejected: bytes outside a frame") +
                          Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x00};
    EXPECT_EQ(EnhancedPacketBlock(kTime, bytes, Direction::kInbound, Rejection::kOutsideFrame), outside);
}

class PcapngFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory_ =
            std::filesystem::temp_directory_path() / ("telk-pcapng-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
        path_ = directory_ / "capture.pcapng";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    PcapngWriter CreateWriter()
    {
        std::error_code error;
        std::optional<PcapngWriter> writer = PcapngWriter::Create(path_.string(), kHeader, error);
        EXPECT_FALSE(error) << error.message();
        return std::move(writer).value();
    }

    std::filesystem::path directory_;
    std::filesystem::path path_;
};

TEST_F(PcapngFile, EveryBlockIsInTheFileAsSoonAsItIsWritten)
{
    PcapngWriter writer = CreateWriter();
    ASSERT_EQ(writer.Start(), WriteOutcome::kWritten);
    EXPECT_EQ(ReadFile(path_), kSectionHeader + kInterface);
    ASSERT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kOutbound), WriteOutcome::kWritten);
    EXPECT_EQ(ReadFile(path_), kSectionHeader + kInterface + kOutboundCommand);
    EXPECT_EQ(writer.packets_written(), 1u);
}

TEST_F(PcapngFile, CreateReportsAFolderThatIsNotThere)
{
    std::error_code error;
    EXPECT_FALSE(PcapngWriter::Create((directory_ / "missing" / "capture.pcapng").string(), kHeader, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(PcapngFile, LongRejectedRunIsSplitIntoWholePackets)
{
    PcapngWriter writer = CreateWriter();
    ASSERT_EQ(writer.Start(), WriteOutcome::kWritten);
    const Bytes noise(kSnapLength + 10, 0x55);
    ASSERT_EQ(writer.WriteRejected(kTime, noise, Rejection::kOutsideFrame), WriteOutcome::kWritten);
    EXPECT_EQ(writer.packets_written(), 2u);
    // Two blocks: 65535 bytes padded to 65536, then 10 padded to 12, each
    // with 32 bytes of header and trailer, 8 of flags, 36 of comment, 4 of end.
    EXPECT_EQ(std::filesystem::file_size(path_),
              kSectionHeader.size() + kInterface.size() + (32 + 65536 + 48) + (32 + 12 + 48));
}

TEST(PcapngFullDisk, FailureIsReportedOnceAndWritingGoesOn)
{
    const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    PcapngWriter writer(descriptor, kHeader);
    EXPECT_EQ(writer.Start(), WriteOutcome::kFailed);
    EXPECT_EQ(writer.last_error(), std::errc::no_space_on_device);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kInbound), WriteOutcome::kFailedAgain);
    }
    EXPECT_EQ(writer.WriteRejected(kTime, kDefaultCommand, Rejection::kBadLength), WriteOutcome::kFailedAgain);
    EXPECT_EQ(writer.packets_lost(), 4u);
    EXPECT_EQ(writer.packets_written(), 0u);
}

TEST(PcapngFullDisk, ReaderGoneIsAFailureNotASignal)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    PcapngWriter writer(ends[1], kHeader);
    EXPECT_EQ(writer.Start(), WriteOutcome::kFailed);
    EXPECT_EQ(writer.last_error(), std::errc::broken_pipe);
    std::signal(SIGPIPE, previous);
}

// A file size limit makes writes fail part way through a block, as a full
// disk does, on a regular file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        Set(bytes);
    }
    // Back to the limit the test started with (for a user, perhaps not unlimited).
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &previous_); }
    void Set(rlim_t bytes)
    {
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = nullptr;
};

TEST_F(PcapngFile, BlockCutShortByAFullDiskIsRemovedAndTheCaptureResumes)
{
    PcapngWriter writer = CreateWriter();
    const Bytes whole = kSectionHeader + kInterface + kOutboundCommand;
    FileSizeLimit limit(whole.size() + 10);
    ASSERT_EQ(writer.Start(), WriteOutcome::kWritten);
    ASSERT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kOutbound), WriteOutcome::kWritten);
    EXPECT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kOutbound), WriteOutcome::kFailed);
    EXPECT_EQ(writer.last_error(), std::errc::file_too_large);
    EXPECT_EQ(ReadFile(path_), whole);
    EXPECT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kOutbound), WriteOutcome::kFailedAgain);
    EXPECT_EQ(ReadFile(path_), whole);

    limit.Lift();
    EXPECT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kOutbound), WriteOutcome::kWritten);
    EXPECT_EQ(ReadFile(path_), whole + kOutboundCommand);
    EXPECT_EQ(writer.packets_written(), 2u);
    EXPECT_EQ(writer.packets_lost(), 2u);
    // A new spell of failures is reported again.
    limit.Set(whole.size() + kOutboundCommand.size() + 10);
    EXPECT_EQ(writer.WriteFrame(kTime, kDefaultCommand, Direction::kOutbound), WriteOutcome::kFailed);
}

}  // namespace
}  // namespace telk::capture
