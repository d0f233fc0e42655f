// The one table of the window's controls: every label, box and button with
// its place, size, text, font, flags and tab index.
#include "layout_table.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace telk {
namespace {

constexpr FontSpec kSansSmall{"MS Sans Serif", 8.25, false};
constexpr FontSpec kFixedsys{"Fixedsys", 9, false};
constexpr FontSpec kSystemBold{"System", 9.75, true};
constexpr FontSpec kCourierBold{"Courier New", 8.25, true};

constexpr auto L = ControlKind::Label;
constexpr auto T = ControlKind::TextBox;
constexpr auto B = ControlKind::Button;

constexpr auto kGrey = BackColour::LightGrey;
constexpr auto kBorder = BackColour::InactiveBorder;

constexpr unsigned kResultBox = kCentred | kLocked;

// clang-format off
constexpr std::array kControls = {
    //          name          kind left   top  width height text                                   font         flags                 tab  back          max
    ControlSpec{"Label1",     L,  120,   360, 1455,  255, "Destination Address",                  kSansSmall,  kCentred,             4},
    ControlSpec{"TxtDAD",     T,  120,   600, 1455,  375, "4",                                    kFixedsys,   kCentred,             29},
    ControlSpec{"Label2",     L,  120,  1080, 1455,  255, "Source Address",                       kSansSmall,  kCentred,             3},
    ControlSpec{"TxtSAD",     T,  120,  1320, 1455,  375, "1",                                    kFixedsys,   kCentred,             30, BackColour::Default, 3},
    ControlSpec{"Label3",     L,  120,  1920, 1455,  255, "Data Byte Value",                      kSansSmall,  kCentred,             2},
    ControlSpec{"TxtData",    T,  120,  2160, 1455,  375, "0",                                    kFixedsys,   kCentred,             31},
    ControlSpec{"Label8",     L, 1800,   360,  735,  255, "Command",                              kSansSmall,  kCentred,             12},
    ControlSpec{"Command",    T, 1800,   600,  735,  390, "128",                                  kSystemBold, kCentred,             11},
    ControlSpec{"C1",         T, 2520,   600,  495,  285, "0",                                    kCourierBold, kCentred,            67},
    ControlSpec{"C2",         T, 3000,   600,  495,  285, "0",                                    kCourierBold, kCentred,            66},
    ControlSpec{"C3",         T, 3480,   600,  495,  285, "0",                                    kCourierBold, kCentred,            64},
    ControlSpec{"C4",         T, 3960,   600,  495,  285, "0",                                    kCourierBold, kCentred,            65},
    ControlSpec{"CMDsend",    B, 3120,   960, 1215,  375, "Command",                              kSystemBold, 0,                    10},
    ControlSpec{"Scan_off",   B, 1800,  1560, 1215,  375, "Scan OFF",                             kSystemBold, 0,                    63},
    ControlSpec{"Scan_on",    B, 3120,  1560, 1215,  375, "Scan ON",                              kSystemBold, 0,                    62},
    ControlSpec{"DataSend",   B, 1800,  2160, 1215,  375, "Send",                                 kSystemBold, 0,                    32},
    ControlSpec{"More",       B, 3120,  2160, 1215,  375, "+1",                                   kSystemBold, 0,                    9},
    ControlSpec{"Label5",     L, 4560,   360, 3615,  255, "Received and decoded T.E.L.K packet",  kSansSmall,  0,                    21},
    ControlSpec{"TxtReceive", T, 4560,   600, 4215, 1935, "",                                     kFixedsys,   kMultiLine,           28},
    ControlSpec{"Label9",     L, 4200,  2880,  975,  255, "DB1 Value",                            kSansSmall,  kCentred,             14},
    ControlSpec{"Value",      T, 4200,  3120,  975,  315, "---",                                  kSystemBold, kCentred | kLocked,   13},
    ControlSpec{"Pointer",    T, 3240,  3240,  495,  225, "Pointer",                              kCourierBold, kCentred | kLocked,  51, kBorder},
    ControlSpec{"Label6",     L, 8880,   360,  735,  255, "Statistics",                           kSansSmall,  0,                    8},
    ControlSpec{"TxtStat",    T, 8880,   600, 3495, 1935, "",                                     kFixedsys,   kMultiLine,           5,  kGrey},
    ControlSpec{"Label4",     L, 8880,  2640,  495,  255, "Status:",                              kSansSmall,  0,                    1},
    ControlSpec{"LblStatus",  L, 9720,  2640, 2655,  255, "",                                     kSansSmall,  0,                    0},
    ControlSpec{"Label7",     L, 5280,  3240, 7095,  255, " Time       SAD     DAD   EDM ACK CMD   Packet Data Bytes (DB1-DBn)",
                                                                                                  kCourierBold, 0,                   7},
    ControlSpec{"TxtSpy",     T, 5280,  3480, 7095, 3555, "",                                     kCourierBold, kMultiLine,          6,  kGrey},

    // The register grid, row by row: write button, four write boxes, read
    // button, four result boxes.
    ControlSpec{"TR00",       B,    0,  3480,  600,  285, "T00",                                  kSystemBold, 0,                    15},
    ControlSpec{"T01",        T,  600,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            24},
    ControlSpec{"T02",        T, 1080,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            25},
    ControlSpec{"T03",        T, 1560,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            27},
    ControlSpec{"T04",        T, 2040,  3480,  495,  285, "0",                                    kCourierBold, kCentred,            26},
    ControlSpec{"RE00",       B, 2640,  3480,  600,  285, "R00",                                  kSystemBold, 0,                    16},
    ControlSpec{"R01",        T, 3240,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          17, kBorder},
    ControlSpec{"R02",        T, 3720,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          18, kBorder},
    ControlSpec{"R03",        T, 4200,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          22, kBorder},
    ControlSpec{"R04",        T, 4680,  3480,  495,  315, "---",                                  kCourierBold, kResultBox,          23, kBorder},

    ControlSpec{"TR10",       B,    0,  3840,  600,  285, "T10",                                  kSystemBold, 0,                    20},
    ControlSpec{"T11",        T,  600,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            36},
    ControlSpec{"T12",        T, 1080,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            35},
    ControlSpec{"T13",        T, 1560,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            33},
    ControlSpec{"T14",        T, 2040,  3840,  495,  285, "0",                                    kCourierBold, kCentred,            34},
    ControlSpec{"RE10",       B, 2640,  3840,  600,  285, "R10",                                  kSystemBold, 0,                    19},
    ControlSpec{"R11",        T, 3240,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          40, kBorder},
    ControlSpec{"R12",        T, 3720,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          39, kBorder},
    ControlSpec{"R13",        T, 4200,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          38, kBorder},
    ControlSpec{"R14",        T, 4680,  3840,  495,  315, "---",                                  kCourierBold, kResultBox,          37, kBorder},

    ControlSpec{"TR20",       B,    0,  4200,  600,  285, "T20",                                  kSystemBold, 0,                    42},
    ControlSpec{"T21",        T,  600,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            50},
    ControlSpec{"T22",        T, 1080,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            49},
    ControlSpec{"T23",        T, 1560,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            47},
    ControlSpec{"T24",        T, 2040,  4200,  495,  285, "0",                                    kCourierBold, kCentred,            48},
    ControlSpec{"RE20",       B, 2640,  4200,  600,  285, "R20",                                  kSystemBold, 0,                    61},
    ControlSpec{"R21",        T, 3240,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          60, kBorder},
    ControlSpec{"R22",        T, 3720,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          59, kBorder},
    ControlSpec{"R23",        T, 4200,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          57, kBorder},
    ControlSpec{"R24",        T, 4680,  4200,  495,  315, "---",                                  kCourierBold, kResultBox,          56, kBorder},

    ControlSpec{"TR30",       B,    0,  4560,  600,  285, "T30",                                  kSystemBold, 0,                    41},
    ControlSpec{"T31",        T,  600,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            43},
    ControlSpec{"T32",        T, 1080,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            44},
    ControlSpec{"T33",        T, 1560,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            46},
    ControlSpec{"T34",        T, 2040,  4560,  495,  285, "0",                                    kCourierBold, kCentred,            45},
    ControlSpec{"RE30",       B, 2640,  4560,  600,  285, "R30",                                  kSystemBold, 0,                    58},
    ControlSpec{"R31",        T, 3240,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          52, kBorder},
    ControlSpec{"R32",        T, 3720,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          53, kBorder},
    ControlSpec{"R33",        T, 4200,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          54, kBorder},
    ControlSpec{"R34",        T, 4680,  4560,  495,  315, "---",                                  kCourierBold, kResultBox,          55, kBorder},
};
// clang-format on

static_assert(kControls.size() == 68);

}  // namespace

std::span<const ControlSpec> FormControls() { return kControls; }

const ControlSpec* FindControl(std::string_view name) {
    for (const ControlSpec& control : kControls) {
        if (control.name == name) return &control;
    }
    return nullptr;
}

bool TakesFocus(const ControlSpec& control) { return control.kind != ControlKind::Label; }

std::vector<const ControlSpec*> FocusOrder() {
    std::vector<const ControlSpec*> order;
    for (const ControlSpec& control : kControls) {
        if (TakesFocus(control)) order.push_back(&control);
    }
    std::sort(order.begin(), order.end(), [](const ControlSpec* a, const ControlSpec* b) {
        return a->tab_index < b->tab_index;
    });
    return order;
}

int TwipsToPixels(int twips, double logical_dpi) {
    return static_cast<int>(std::lround(twips * logical_dpi / kTwipsPerInch));
}

}  // namespace telk
