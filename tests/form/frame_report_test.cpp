// The window's words for each way the frame writer can end a frame: the
// status line's text and the reason on standard error.
#include <gtest/gtest.h>

#include <string>

#include "frame_report.h"

namespace telk {
namespace {

struct FrameReportRow {
    const char* name;
    FrameOutcome outcome;
    const char* status;
    const char* reason;
};

class FrameReport : public ::testing::TestWithParam<FrameReportRow> {};

TEST_P(FrameReport, SaysWhatHappenedToTheFrame)
{
    const FrameReportRow& row = GetParam();
    EXPECT_EQ(FrameStatusText(row.outcome), row.status);
    EXPECT_EQ(FrameFailureReason(row.outcome), row.reason);
}

using Result = FrameOutcome::Result;
INSTANTIATE_TEST_SUITE_P(
    Table, FrameReport,
    ::testing::Values(
        FrameReportRow{"Sent", {Result::kSent, 19, 19}, "T.E.L.K packet sent", ""},
        FrameReportRow{"TooLong", {Result::kTooLong, 0, 1043}, "Frame refused: 1043 bytes > 1042",
                       "length 1043 above 1042"},
        FrameReportRow{"PortClosed", {Result::kPortClosed, 0, 19}, "Packet not sent: port not open",
                       "the serial port is not open"},
        // The byte the port refused is the one after those it took.
        FrameReportRow{"ByteRefused", {Result::kByteRefused, 6, 19}, "Packet not sent: byte 7/19 refused",
                       "the port refused byte 7"},
        FrameReportRow{"PortLost", {Result::kPortLost, 7, 19}, "Packet not sent: port lost at 7/19",
                       "the serial port closed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
