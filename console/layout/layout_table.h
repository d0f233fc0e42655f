// The window's layout as data: every control with its kind, place and size
// in twips, text, font, flags and tab index. The window is built from this
// table and tested against it.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace telk {

inline constexpr int kTwipsPerInch = 1440;
inline constexpr int kInnerWidthTwips = 12450;
inline constexpr int kInnerHeightTwips = 7710;
inline constexpr std::string_view kFormCaption = "T.E.L.K for AVR";

enum class ControlKind { kLabel, kTextBox, kButton };

// Colours not named take the platform's defaults.
enum class BackColour { kDefault, kLightGrey, kInactiveBorder };

enum ControlFlag : unsigned {
    kCentred = 1u << 0,
    kLocked = 1u << 1,
    kMultiLine = 1u << 2,
};

struct FontChoice {
    std::string_view face;
    double points;
    bool bold;
};

struct ControlEntry {
    std::string_view name;
    ControlKind kind;
    int left, top, width, height;  // twips from the inner area's top-left
    std::string_view text;
    FontChoice font;
    unsigned flags;
    int tab_index;
    BackColour back = BackColour::kDefault;
    int max_length = 0;  // 0: no limit
};

namespace layout_table_detail {
inline constexpr FontChoice kSansSmall{"MS Sans Serif", 8.25, false};
inline constexpr FontChoice kFixedsys{"Fixedsys", 9, false};
inline constexpr FontChoice kSystemBold{"System", 9.75, true};
inline constexpr FontChoice kCourierBold{"Courier New", 8.25, true};

inline constexpr auto L = ControlKind::kLabel;
inline constexpr auto T = ControlKind::kTextBox;
inline constexpr auto B = ControlKind::kButton;

inline constexpr auto kGrey = BackColour::kLightGrey;
inline constexpr auto kBorder = BackColour::kInactiveBorder;

inline constexpr unsigned kResultBox = kCentred | kLocked;

// clang-format off
inline constexpr std::array kFormControls = {
    //          name          kind left   top  width height text                                   font         flags                 tab  back          max
    ControlEntry{"Label1",     L,  120,   360, 1455,  255, "Destination Address",                  kSansSmall,  kCentred,             4},
    ControlEntry{"TxtDAD",     T,  120,   600, 1455,  375, "4",                                    kFixedsys,   kCentred,             29},
    ControlEntry{"Label2",     L,  120,  1080, 1455,  255, "Source Address",                       kSansSmall,  kCentred,             3},
    ControlEntry{"TxtSAD",     T,  120,  1320, 1455,  375, "1",                                    kFixedsys,   kCentred,             30, BackColour::kDefault, 3},
    ControlEntry{"Label3",     L,  120,  1920, 1455,  255, "Data Byte Value",                      kSansSmall,  kCentred,             2},
    ControlEntry{"TxtData",    T,  120,  2160, 1455,  375, "0",                                    kFixedsys,   kCentred,             31},
    ControlEntry{"Label8",     L, 1800,   360,  735,  255, "Command",                              kSansSmall,  kCentred,             12},
    ControlEntry{"Command",    T, 1800,   600,  735,  390, "128",                                  kSystemBold, kCentred,             11},
    ControlEntry{"C1",         T, 2520,   600,  495,  285, "0",                                    kCourierBold, kCentred,            67},
    ControlEntry{"C2",         T, 3000,   600,  495,  285, "0",                                    kCourierBold, kCentred,            66},
    ControlEntry{"C3",         T, 3480,   600,  495,  285, "0",                                    kCourierBold, kCentred,            64},
    ControlEntry{"C4",         T, 3960,   600,  495,  285, "0",                                    kCourierBold, kCentred,            65},
    ControlEntry{"CMDsend",    B, 3120,   960, 1215,  375, "Command",                              kSystemBold, 0,                    10},
    ControlEntry{"Scan_off",   B, 1800,  1560, 1215,  375, "Scan OFF",                             kSystemBold, 0,                    63},
    ControlEntry{"Scan_on",    B, 3120,  1560, 1215,  375, "Scan ON",                              kSystemBold, 0,                    62},
    ControlEntry{"DataSend",   B, 1800,  2160, 1215,  375, "Send",                                 kSystemBold, 0,                    32},
    ControlEntry{"More",       B, 3120,  2160, 1215,  375, "+1",                                   kSystemBold, 0,                    9},
    ControlEntry{"Label5",     L, 4560,   360, 3615,  255, "Received and decoded T.E.L.K packet",  kSansSmall,  0,                    21},
    ControlEntry{"TxtReceive", T, 4560,   600, 4215, 1935, "",                                     kFixedsys,   kMultiLine,           28},
    ControlEntry{"Label9",     L, 4200,  2880,  975,  255, "DB1 Value",                            kSansSmall,  kCentred,             14},
    ControlEntry{"Value",      T, 4200,  3120,  975,  315, "---",                                  kSystemBold, kCentred | kLocked,   13},
    ControlEntry{"Pointer",    T, 3240,  3240,  495,  225, "Pointer",                              kCourierBold, kCentred | kLocked,  51, kBorder},
    ControlEntry{"Label6",     L, 8880,   360,  735,  255, "Statistics",                           kSansSmall,  0,                    8},
    ControlEntry{"TxtStat",    T, 8880,   600, 3495, 1935, "",                                     kFixedsys,   kMultiLine,           5,  kGrey},
    ControlEntry{"Label4",     L, 8880,  2640,  495,  255, "Status:",                              kSansSmall,  0,                    1},
    ControlEntry{"LblStatus",  L, 9720,  2640, 2655,  255, "",                                     kSansSmall,  0,                    0},
    ControlEntry{"Label7",     L, 5280,  3240, 7095,  255, " Time       SAD     DAD   EDM ACK CMD   Packet Data Bytes (DB1-DBn)",
                                                                                                  kCourierBold, 0,                   7},
    ControlEntry{"TxtSpy",     T, 5280,  3480, 7095, 3555, "",                                     kCourierBold, kMultiLine,          6,  kGrey},

    // The register grid, row by row: write button, four write boxes, read
    // button, four result boxes.
    ControlEntry{"TR00",       B,    0,  3480,  600,  285, "T00",                                  kSystemBold, 0,                    15},
    ControlEntry{"T01",        T,  600,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            24},
    ControlEntry{"T02",        T, 1080,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            25},
    ControlEntry{"T03",        T, 1560,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            27},
    ControlEntry{"T04",        T, 2040,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            26},
    ControlEntry{"RE00",       B, 2640,  3480,  600,  285, "R00",                                  kSystemBold, 0,                    16},
    ControlEntry{"R01",        T, 3240,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          17, kBorder},
    ControlEntry{"R02",        T, 3720,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          18, kBorder},
    ControlEntry{"R03",        T, 4200,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          22, kBorder},
    ControlEntry{"R04",        T, 4680,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          23, kBorder},

    ControlEntry{"TR10",       B,    0,  3840,  600,  285, "T10",                                  kSystemBold, 0,                    20},
    ControlEntry{"T11",        T,  600,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            36},
    ControlEntry{"T12",        T, 1080,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            35},
    ControlEntry{"T13",        T, 1560,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            33},
    ControlEntry{"T14",        T, 2040,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            34},
    ControlEntry{"RE10",       B, 2640,  3840,  600,  285, "R10",                                  kSystemBold, 0,                    19},
    ControlEntry{"R11",        T, 3240,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          40, kBorder},
    ControlEntry{"R12",        T, 3720,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          39, kBorder},
    ControlEntry{"R13",        T, 4200,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          38, kBorder},
    ControlEntry{"R14",        T, 4680,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          37, kBorder},

    ControlEntry{"TR20",       B,    0,  4200,  600,  285, "T20",                                  kSystemBold, 0,                    42},
    ControlEntry{"T21",        T,  600,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            50},
    ControlEntry{"T22",        T, 1080,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            49},
    ControlEntry{"T23",        T, 1560,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            47},
    ControlEntry{"T24",        T, 2040,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            48},
    ControlEntry{"RE20",       B, 2640,  4200,  600,  285, "R20",                                  kSystemBold, 0,                    61},
    ControlEntry{"R21",        T, 3240,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          60, kBorder},
    ControlEntry{"R22",        T, 3720,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          59, kBorder},
    ControlEntry{"R23",        T, 4200,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          57, kBorder},
    ControlEntry{"R24",        T, 4680,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          56, kBorder},

    ControlEntry{"TR30",       B,    0,  4560,  600,  285, "T30",                                  kSystemBold, 0,                    41},
    ControlEntry{"T31",        T,  600,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            43},
    ControlEntry{"T32",        T, 1080,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            44},
    ControlEntry{"T33",        T, 1560,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            46},
    ControlEntry{"T34",        T, 2040,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            45},
    ControlEntry{"RE30",       B, 2640,  4560,  600,  285, "R30",                                  kSystemBold, 0,                    58},
    ControlEntry{"R31",        T, 3240,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          52, kBorder},
    ControlEntry{"R32",        T, 3720,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          53, kBorder},
    ControlEntry{"R33",        T, 4200,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          54, kBorder},
    ControlEntry{"R34",        T, 4680,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          55, kBorder},
};
// clang-format on

static_assert(kFormControls.size() == 68);
}  // namespace layout_table_detail

// All 68 controls, labels included. Visible here so that control names can
// be checked against it when the code that uses them is compiled.
using layout_table_detail::kFormControls;

constexpr std::span<const ControlEntry> FormControls() { return kFormControls; }

// The control's row in the table, or the table's size when there is none.
// By index, not by pointer: compilers cannot always compare pointers into
// the table while compiling (under UndefinedBehaviorSanitizer, for one).
constexpr std::size_t ControlIndex(std::string_view name)
{
    for (std::size_t i = 0; i < kFormControls.size(); ++i) {
        if (kFormControls[i].name == name) return i;
    }
    return kFormControls.size();
}

inline const ControlEntry* FindControl(std::string_view name)
{
    const std::size_t index = ControlIndex(name);
    return index < kFormControls.size() ? &kFormControls[index] : nullptr;
}

// Labels never take the focus; every box and button does.
bool TakesFocus(const ControlEntry& control);
// The controls that take the focus, in increasing tab index: the order the
// Tab key walks, wrapping from the last back to the first.
std::vector<const ControlEntry*> FocusOrder();

// Pixels for a length in twips at a screen's logical DPI.
int TwipsToPixels(int twips, double logical_dpi);

}  // namespace telk
