// The single-line box over the toolkit's line edit.
#include "text_box.h"

namespace telk {

// The line edit's own ceiling, which stands for "no limit".
constexpr int kUnlimitedLength = 32767;

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {}

std::string TextBox::text() const { return QLineEdit::text().toStdString(); }

void TextBox::setText(std::string_view text) {
    QLineEdit::setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // A text wider than the box shows its beginning, not its end.
    setCursorPosition(0);
}

void TextBox::setCentred(bool centred) {
    setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
}

void TextBox::setMaxCharacters(int characters) {
    // The line edit sets its text again for a new limit, which puts the
    // caret at the end; a box too narrow for its text would then show the
    // text's end.
    const int caret = cursorPosition();
    setMaxLength(characters > 0 ? characters : kUnlimitedLength);
    setCursorPosition(caret);
}

}  // namespace telk
