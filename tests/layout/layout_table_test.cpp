// Checks the window's layout table against the window's design: every
// control's numbers, the register grid, the tab order and the pixel scaling.
#include "layout_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case_names.h"

namespace telk {
namespace {

struct ExpectedControl {
    std::string name;
    ControlKind kind;
    int left, top, width, height;
    std::string text;
    std::string face;
    double points;
    bool bold;
    bool centred, locked, multi_line;
    int tab;
    BackColour back;
    int max_length;
};

constexpr auto kLabel = ControlKind::kLabel;
constexpr auto kBox = ControlKind::kTextBox;
constexpr auto kButton = ControlKind::kButton;
constexpr auto kPlain = BackColour::kDefault;
constexpr auto kGrey = BackColour::kLightGrey;
constexpr auto kBorder = BackColour::kInactiveBorder;

void PrintTo(const ExpectedControl& control, std::ostream* out) { *out << control.name; }

const std::string kMonitorCaption = " Time       SAD     DAD   EDM ACK CMD   Packet Data Bytes (DB1-DBn)";

// The controls outside the register grid, as designed.
std::vector<ExpectedControl> DesignedPanelControls()
{
    return {
        {"Label1", kLabel, 120, 360, 1455, 255, "Destination Address", "MS Sans Serif", 8.25, false, true, false, false,
         4, kPlain, 0},
        {"TxtDAD", kBox, 120, 600, 1455, 375, "4", "Fixedsys", 9, false, true, false, false, 29, kPlain, 0},
        {"Label2", kLabel, 120, 1080, 1455, 255, "Source Address", "MS Sans Serif", 8.25, false, true, false, false, 3,
         kPlain, 0},
        {"TxtSAD", kBox, 120, 1320, 1455, 375, "1", "Fixedsys", 9, false, true, false, false, 30, kPlain, 3},
        {"Label3", kLabel, 120, 1920, 1455, 255, "Data Byte Value", "MS Sans Serif", 8.25, false, true, false, false, 2,
         kPlain, 0},
        {"TxtData", kBox, 120, 2160, 1455, 375, "0", "Fixedsys", 9, false, true, false, false, 31, kPlain, 0},
        {"Label8", kLabel, 1800, 360, 735, 255, "Command", "MS Sans Serif", 8.25, false, true, false, false, 12, kPlain,
         0},
        {"Command", kBox, 1800, 600, 735, 390, "128", "System", 9.75, true, true, false, false, 11, kPlain, 0},
        {"C1", kBox, 2520, 600, 495, 285, "0", "Courier New", 8.25, true, true, false, false, 67, kPlain, 0},
        {"C2", kBox, 3000, 600, 495, 285, "0", "Courier New", 8.25, true, true, false, false, 66, kPlain, 0},
        {"C3", kBox, 3480, 600, 495, 285, "0", "Courier New", 8.25, true, true, false, false, 64, kPlain, 0},
        {"C4", kBox, 3960, 600, 495, 285, "0", "Courier New", 8.25, true, true, false, false, 65, kPlain, 0},
        {"CMDsend", kButton, 3120, 960, 1215, 375, "Command", "System", 9.75, true, false, false, false, 10, kPlain, 0},
        {"Scan_off", kButton, 1800, 1560, 1215, 375, "Scan OFF", "System", 9.75, true, false, false, false, 63, kPlain,
         0},
        {"Scan_on", kButton, 3120, 1560, 1215, 375, "Scan ON", "System", 9.75, true, false, false, false, 62, kPlain,
         0},
        {"DataSend", kButton, 1800, 2160, 1215, 375, "Send", "System", 9.75, true, false, false, false, 32, kPlain, 0},
        {"More", kButton, 3120, 2160, 1215, 375, "+1", "System", 9.75, true, false, false, false, 9, kPlain, 0},
        {"Label5", kLabel, 4560, 360, 3615, 255, "Received and decoded T.E.L.K packet", "MS Sans Serif", 8.25, false,
         false, false, false, 21, kPlain, 0},
        {"TxtReceive", kBox, 4560, 600, 4215, 1935, "", "Fixedsys", 9, false, false, false, true, 28, kPlain, 0},
        {"Label9", kLabel, 4200, 2880, 975, 255, "DB1 Value", "MS Sans Serif", 8.25, false, true, false, false, 14,
         kPlain, 0},
        {"Value", kBox, 4200, 3120, 975, 315, "---", "System", 9.75, true, true, true, false, 13, kPlain, 0},
        {"Pointer", kBox, 3240, 3240, 495, 225, "Pointer", "Courier New", 8.25, true, true, true, false, 51, kBorder,
         0},
        {"Label6", kLabel, 8880, 360, 735, 255, "Statistics", "MS Sans Serif", 8.25, false, false, false, false, 8,
         kPlain, 0},
        {"TxtStat", kBox, 8880, 600, 3495, 1935, "", "Fixedsys", 9, false, false, false, true, 5, kGrey, 0},
        {"Label4", kLabel, 8880, 2640, 495, 255, "Status:", "MS Sans Serif", 8.25, false, false, false, false, 1,
         kPlain, 0},
        {"LblStatus", kLabel, 9720, 2640, 2655, 255, "", "MS Sans Serif", 8.25, false, false, false, false, 0, kPlain,
         0},
        {"Label7", kLabel, 5280, 3240, 7095, 255, kMonitorCaption, "Courier New", 8.25, true, false, false, false, 7,
         kPlain, 0},
        {"TxtSpy", kBox, 5280, 3480, 7095, 3555, "", "Courier New", 8.25, true, false, false, true, 6, kGrey, 0},
    };
}

// Tab indexes of the register grid, per row: write button, write boxes 1-4,
// read button, result boxes 1-4.
constexpr int kGridTabs[4][10] = {
    {15, 24, 25, 27, 26, 16, 17, 18, 22, 23},
    {20, 36, 35, 33, 34, 19, 40, 39, 38, 37},
    {42, 50, 49, 47, 48, 61, 60, 59, 57, 56},
    {41, 43, 44, 46, 45, 58, 52, 53, 54, 55},
};

std::vector<ExpectedControl> DesignedRegisterGrid()
{
    std::vector<ExpectedControl> grid;
    for (int k = 0; k < 4; ++k) {
        const int top = 3480 + 360 * k;
        const std::string row = std::to_string(k);
        const int* tabs = kGridTabs[k];
        grid.push_back({"TR" + row + "0", kButton, 0, top, 600, 285, "T" + row + "0", "System", 9.75, true, false,
                        false, false, tabs[0], kPlain, 0});
        for (int n = 1; n <= 4; ++n) {
            grid.push_back({"T" + row + std::to_string(n), kBox, 600 + 480 * (n - 1), top, 495, 285, "0", "Courier New",
                            8.25, true, true, false, false, tabs[n], kPlain, 0});
        }
        grid.push_back({"RE" + row + "0", kButton, 2640, top, 600, 285, "R" + row + "0", "System", 9.75, true, false,
                        false, false, tabs[5], kPlain, 0});
        for (int n = 1; n <= 4; ++n) {
            grid.push_back({"R" + row + std::to_string(n), kBox, 3240 + 480 * (n - 1), top, 495, 315, "---",
                            "Courier New", 8.25, true, true, true, false, tabs[5 + n], kBorder, 0});
        }
    }
    return grid;
}

std::vector<ExpectedControl> DesignedControls()
{
    std::vector<ExpectedControl> all = DesignedPanelControls();
    for (ExpectedControl& control : DesignedRegisterGrid()) all.push_back(control);
    return all;
}

class DesignedControlTest : public ::testing::TestWithParam<ExpectedControl> {};

TEST_P(DesignedControlTest, TableHoldsTheDesignedValues)
{
    const ExpectedControl& expected = GetParam();
    const ControlEntry* control = FindControl(expected.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->name, expected.name);
    EXPECT_EQ(control->kind, expected.kind);
    EXPECT_EQ(control->left, expected.left);
    EXPECT_EQ(control->top, expected.top);
    EXPECT_EQ(control->width, expected.width);
    EXPECT_EQ(control->height, expected.height);
    EXPECT_EQ(control->text, expected.text);
    EXPECT_EQ(control->font.face, expected.face);
    EXPECT_DOUBLE_EQ(control->font.points, expected.points);
    EXPECT_EQ(control->font.bold, expected.bold);
    EXPECT_EQ((control->flags & kCentred) != 0, expected.centred);
    EXPECT_EQ((control->flags & kLocked) != 0, expected.locked);
    EXPECT_EQ((control->flags & kMultiLine) != 0, expected.multi_line);
    EXPECT_EQ(control->tab_index, expected.tab);
    EXPECT_EQ(control->back, expected.back);
    EXPECT_EQ(control->max_length, expected.max_length);
}

INSTANTIATE_TEST_SUITE_P(EveryControl, DesignedControlTest, ::testing::ValuesIn(DesignedControls()),
                         [](const ::testing::TestParamInfo<ExpectedControl>& info) { return info.param.name; });

TEST(LayoutTable, HoldsExactlyTheDesignedControls)
{
    std::set<std::string> designed;
    for (const ExpectedControl& control : DesignedControls()) designed.insert(control.name);
    std::set<std::string> table;
    for (const ControlEntry& control : FormControls()) table.insert(std::string(control.name));
    EXPECT_EQ(FormControls().size(), 68u);
    EXPECT_EQ(table, designed);
}

TEST(LayoutTable, TabIndexesAreZeroToSixtySevenEachOnce)
{
    std::set<int> seen;
    for (const ControlEntry& control : FormControls()) {
        EXPECT_TRUE(seen.insert(control.tab_index).second) << "tab index " << control.tab_index << " twice";
    }
    ASSERT_EQ(seen.size(), 68u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 67);
}

TEST(LayoutTable, MonitorCaptionIsSixtySevenCharactersLong) { EXPECT_EQ(FindControl("Label7")->text.size(), 67u); }

TEST(LayoutTable, UnknownNameIsNotFound)
{
    EXPECT_EQ(FindControl("TxtNone"), nullptr);
    EXPECT_EQ(FindControl(""), nullptr);
}

TEST(FocusOrder, TabWalksFromTheStatisticsPastTheLabelsAndWrapsFromC1)
{
    const std::vector<const ControlEntry*> order = FocusOrder();
    for (const ControlEntry* control : order) EXPECT_NE(control->kind, ControlKind::kLabel) << control->name;

    const std::vector<std::string> opening = {"TxtStat", "TxtSpy", "More", "CMDsend",
                                              "Command", "Value",  "TR00", "RE00"};
    ASSERT_GE(order.size(), opening.size());
    for (std::size_t i = 0; i < opening.size(); ++i) EXPECT_EQ(order[i]->name, opening[i]) << "step " << i;

    // The walk wraps from the last control back to the first one.
    EXPECT_EQ(order.back()->name, "C1");
    EXPECT_EQ(order.front()->name, "TxtStat");

    int labels = 0;
    for (const ControlEntry& control : FormControls()) labels += control.kind == ControlKind::kLabel ? 1 : 0;
    EXPECT_EQ(order.size() + static_cast<std::size_t>(labels), 68u);
}

struct PixelCase {
    int twips;
    double dpi;
    int pixels;
};

void PrintTo(const PixelCase& row, std::ostream* out) { *out << row.twips << " twips at " << row.dpi << " dpi"; }

class TwipsToPixelsTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(TwipsToPixelsTest, RoundsToTheNearestPixel)
{
    EXPECT_EQ(TwipsToPixels(GetParam().twips, GetParam().dpi), GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwipsToPixelsTest,
                         ::testing::Values(PixelCase{kInnerWidthTwips, 96, 830},   // 830 exactly
                                           PixelCase{kInnerHeightTwips, 96, 514},  // 514 exactly
                                           PixelCase{7095, 96, 473},               // 473 exactly
                                           PixelCase{255, 96, 17},                 // 17.0
                                           PixelCase{225, 96, 15},                 // 15.0
                                           PixelCase{495, 120, 41},                // 41.25 rounds down
                                           PixelCase{1455, 144, 146},              // 145.5 rounds up
                                           PixelCase{0, 96, 0}),
                         testing::PrintedCaseName());

}  // namespace
}  // namespace telk
