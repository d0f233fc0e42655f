// The output that never waits: a FIFO with no reader, a reader that stops
// and one that goes, a full disk (a file size limit) and /dev/full. Each
// case reads the file as its reader would and checks that it holds whole
// records only, and that nothing made the writer wait. A reader that stops
// and a full disk are also met by records gathered and flushed together,
// which must fare as if each had been written alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output_stream.h"

namespace telk::capture {
namespace {

namespace fs = std::filesystem;

std::string Record(int number) { return "record " + std::to_string(number) + " " + std::string(40, 'x') + "\n"; }

std::string Marker(std::uint64_t dropped, const std::string& reason)
{
    return "# " + std::to_string(dropped) + " missed: " + reason + "\n";
}

// Reads everything the pipe holds now.
std::string ReadAvailable(int descriptor)
{
    std::string text;
    char buffer[65536];
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Every line is a whole record or a marker, records in rising order.
void ExpectWholeRecords(const std::string& text)
{
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "ends inside a record";
    std::istringstream lines(text);
    int last = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ", 0) == 0) continue;
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "record %d", &number), 1) << line;
        ASSERT_EQ(line + "\n", Record(number));
        ASSERT_GT(number, last);
        last = number;
    }
}

class OutputStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory_ = fs::path(::testing::TempDir()) / ("telk_output_" + std::to_string(::getpid()));
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string Fifo()
    {
        const std::string path = (directory_ / "fifo").string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    fs::path directory_;
};

TEST_F(OutputStreamTest, FifoWithNoReaderDropsUntilOneComesThenSaysWhatItMissed)
{
    const std::string path = Fifo();
    std::error_code error;
    std::optional<OutputStream> stream = OutputStream::Open(path, OutputStream::Mode::kReplace, error);
    ASSERT_TRUE(stream) << error.message();
    stream->SetMarker(Marker);
    EXPECT_FALSE(stream->Write(Record(0)));
    EXPECT_FALSE(stream->Write(Record(1)));
    EXPECT_EQ(stream->TakeNews(), OutputStream::News::kFailed);
    EXPECT_EQ(stream->Failure(), "no program reads it yet");
    EXPECT_FALSE(stream->WriteFailed());

    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(stream->Write(Record(2)));
    EXPECT_EQ(stream->TakeNews(), OutputStream::News::kResumed);
    EXPECT_EQ(ReadAvailable(reader), "# 2 missed: no program reads it yet\n" + Record(2));
    ::close(reader);
}

// How a case hands its records over: each written alone, or gathered in
// groups flushed together (the group's size shares no factor with the
// records that fit, so a flush is cut inside a record).
enum class Delivery { kAlone, kGathered };
constexpr int kGroup = 7;

class OutputStreamDeliveryTest : public OutputStreamTest, public ::testing::WithParamInterface<Delivery> {
protected:
    // Hands records first..last-1 over; the count dropped.
    std::uint64_t Deliver(OutputStream& stream, int first, int last)
    {
        const std::uint64_t before = stream.RecordsDropped();
        for (int number = first; number < last; ++number) {
            if (GetParam() == Delivery::kAlone) {
                stream.Write(Record(number));
                continue;
            }
            stream.Gather(Record(number));
            if ((number - first) % kGroup == kGroup - 1 || number == last - 1) stream.Flush();
        }
        return stream.RecordsDropped() - before;
    }
};

INSTANTIATE_TEST_SUITE_P(Deliveries, OutputStreamDeliveryTest, ::testing::Values(Delivery::kAlone, Delivery::kGathered),
                         [](const auto& info) { return info.param == Delivery::kAlone ? "Alone" : "Gathered"; });

TEST_F(OutputStreamTest, GatheredRecordsWaitForTheFlushAndGoInOrder)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    OutputStream stream = OutputStream::Adopt(ends[1]);
    stream.Gather(Record(0));
    stream.Gather(Record(1));
    EXPECT_EQ(ReadAvailable(ends[0]), "");
    // A record written alone comes after those gathered before it.
    EXPECT_TRUE(stream.Write(Record(2)));
    stream.Gather(Record(3));
    stream.Flush();
    EXPECT_FALSE(stream.Gathering());
    EXPECT_EQ(ReadAvailable(ends[0]), Record(0) + Record(1) + Record(2) + Record(3));
    ::close(ends[0]);
}

// The reason of the losses at the end: the one that cost them all, none
// when a later failure had another, however long writing worked between.
TEST_F(OutputStreamTest, LossReasonIsTheOneThatCostEveryRecordOrNone)
{
    const std::string path = Fifo();
    std::error_code error;
    std::optional<OutputStream> stream = OutputStream::Open(path, OutputStream::Mode::kReplace, error);
    ASSERT_TRUE(stream) << error.message();
    EXPECT_EQ(stream->LossReason(), "");
    EXPECT_FALSE(stream->Write(Record(0)));
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(stream->Write(Record(1)));
    EXPECT_EQ(stream->LossReason(), "no program reads it yet");

    ::close(reader);
    EXPECT_FALSE(stream->Write(Record(2)));
    EXPECT_EQ(stream->Failure(), "its reader has gone (Broken pipe)");
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(stream->Write(Record(3)));
    EXPECT_EQ(stream->RecordsDropped(), 2U);
    EXPECT_EQ(stream->LossReason(), "");
    ::close(reader);
}

TEST_P(OutputStreamDeliveryTest, ReaderThatStopsCostsRecordsBeyondTheBufferNeverAWait)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    OutputStream stream = OutputStream::Adopt(ends[1]);
    stream.SetMarker(Marker);
    // Far more than the pipe and the buffer hold: a writer that waited
    // would never come back from this loop.
    const int records = static_cast<int>(2 * kOutputHeldBytes / Record(0).size());
    const std::uint64_t dropped = Deliver(stream, 0, records);
    EXPECT_GT(dropped, 0U);
    EXPECT_EQ(stream.RecordsDropped(), dropped);
    EXPECT_LE(stream.BytesHeld(), kOutputHeldBytes);
    EXPECT_EQ(stream.Failure(), "its reader does not keep up");
    EXPECT_FALSE(stream.WriteFailed());

    // The reader catches up: what was held, then the marker, then new records.
    std::string text = ReadAvailable(ends[0]);
    while (stream.BytesHeld() > 0) {
        stream.Pump();
        text += ReadAvailable(ends[0]);
    }
    EXPECT_EQ(Deliver(stream, records, records + 1), 0U);
    text += ReadAvailable(ends[0]);
    ExpectWholeRecords(text);
    // Every record came or was counted, none twice.
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) - 1 + dropped,
              static_cast<std::uint64_t>(records) + 1);
    EXPECT_NE(text.find("# " + std::to_string(dropped) + " missed: its reader does not keep up\n" + Record(records)),
              std::string::npos);
    ::close(ends[0]);
}

TEST_F(OutputStreamTest, ReaderThatGoesIsNoticedWithoutEndingTheProgram)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // As a program that leaves SIGPIPE alone: the write must not kill it.
    struct sigaction previous {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, &previous);
    OutputStream stream = OutputStream::Adopt(ends[1]);
    EXPECT_TRUE(stream.Write(Record(0)));
    ::close(ends[0]);
    stream.CheckReader();
    EXPECT_TRUE(stream.ReaderGone());
    EXPECT_FALSE(stream.Write(Record(1)));
    EXPECT_EQ(stream.Failure(), "its reader has gone (Broken pipe)");
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// A full disk as a file size limit does it, for any user.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous_action_);
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::sigaction(SIGXFSZ, &previous_action_, nullptr);
    }

private:
    rlimit previous_{};
    struct sigaction previous_action_ {};
};

TEST_P(OutputStreamDeliveryTest, FullFileKeepsWholeRecordsAndSaysSoInTheFile)
{
    const std::string path = (directory_ / "log").string();
    std::error_code error;
    std::optional<OutputStream> stream = OutputStream::Open(path, OutputStream::Mode::kReplace, error);
    ASSERT_TRUE(stream) << error.message();
    stream->SetMarker(Marker);
    std::uint64_t dropped = 0;
    {
        // Room for two records and a part of the third.
        FileSizeLimit limit(Record(0).size() * 2 + 10);
        dropped = Deliver(*stream, 0, 5);
    }
    EXPECT_EQ(dropped, 3U);
    EXPECT_TRUE(stream->WriteFailed());
    EXPECT_EQ(stream->TakeNews(), OutputStream::News::kFailed);
    EXPECT_EQ(stream->Failure(), std::strerror(EFBIG));
    EXPECT_EQ(Deliver(*stream, 5, 6), 0U);
    stream.reset();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), Record(0) + Record(1) + "# 3 missed: " + std::strerror(EFBIG) + "\n" + Record(5));
}

TEST_F(OutputStreamTest, DeviceFullIsAFailureOfTheFile)
{
    OutputStream stream = OutputStream::Adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    EXPECT_FALSE(stream.Write(Record(0)));
    EXPECT_TRUE(stream.WriteFailed());
    EXPECT_FALSE(stream.ReaderGone());
    EXPECT_EQ(stream.Failure(), std::strerror(ENOSPC));
}

}  // namespace
}  // namespace telk::capture
