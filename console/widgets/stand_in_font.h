// Fonts for the window's controls: each face of the layout table maps to a
// face installed on the machine of the same kind, fixed-pitch or
// proportional, at the table's size and weight.
#pragma once

#include <QFont>

#include "layout_table.h"

namespace telk {

// True for the faces whose columns must line up ("Courier New", "Fixedsys").
bool IsFixedPitchFace(std::string_view face);

QFont StandInFont(const FontChoice& entry);

}  // namespace telk
