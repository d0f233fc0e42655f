// Stand-in faces: Liberation Mono has the metrics of "Courier New", so the
// monitor's columns keep their widths; DejaVu is the fallback that every
// machine with the base fonts has. The small labels' face is a narrow one:
// at the labels' size the ordinary sans face is wider than the face it
// stands in for, and the status line and the captions would lose letters.
#include "stand_in_font.h"

#include <QStringList>

namespace telk {

bool IsFixedPitchFace(std::string_view face) { return face == "Courier New" || face == "Fixedsys"; }

QFont StandInFont(const FontChoice& entry)
{
    QFont font;
    if (IsFixedPitchFace(entry.face)) {
        font.setFamilies(
            {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        // Columns of equal widths need neither kerning nor ligatures, and
        // unshaped, a monitor line is laid out at a fraction of the cost.
        font.setStyleStrategy(QFont::PreferNoShaping);
    } else if (entry.face == "MS Sans Serif") {
        font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed"),
                          QStringLiteral("Liberation Sans")});
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSizeF(entry.points);
    font.setWeight(entry.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

}  // namespace telk
