// The one table of the window's controls: every label, box and button with
// its place, size, text, font, flags and tab index.
#include "layout_table.h"

#include <algorithm>
#include <cmath>

namespace telk {

bool TakesFocus(const ControlEntry& control) { return control.kind != ControlKind::kLabel; }

std::vector<const ControlEntry*> FocusOrder()
{
    std::vector<const ControlEntry*> order;
    for (const ControlEntry& control : kFormControls) {
        if (TakesFocus(control)) order.push_back(&control);
    }
    std::sort(order.begin(), order.end(),
              [](const ControlEntry* a, const ControlEntry* b) { return a->tab_index < b->tab_index; });
    return order;
}

int TwipsToPixels(int twips, double logical_dpi)
{
    return static_cast<int>(std::lround(twips * logical_dpi / kTwipsPerInch));
}

}  // namespace telk
