// The window's layout as data: every control with its kind, place and size
// in twips, text, font, flags and tab index. The window is built from this
// table and tested against it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace telk {

inline constexpr int kTwipsPerInch = 1440;
inline constexpr int kInnerWidthTwips = 12450;
inline constexpr int kInnerHeightTwips = 7710;
inline constexpr std::string_view kFormCaption = "T.E.L.K for AVR";

enum class ControlKind { Label, TextBox, Button };

// Colours not named take the platform's defaults.
enum class BackColour { Default, LightGrey, InactiveBorder };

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
    BackColour back = BackColour::Default;
    int max_length = 0;  // 0: no limit
};

// All 68 controls, labels included.
std::span<const ControlEntry> FormControls();
const ControlEntry* FindControl(std::string_view name);

// Labels never take the focus; every box and button does.
bool TakesFocus(const ControlEntry& control);
// The controls that take the focus, in increasing tab index: the order the
// Tab key walks, wrapping from the last back to the first.
std::vector<const ControlEntry*> FocusOrder();

// Pixels for a length in twips at a screen's logical DPI.
int TwipsToPixels(int twips, double logical_dpi);

}  // namespace telk
