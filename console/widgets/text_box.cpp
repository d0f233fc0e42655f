// The single-line box over the toolkit's line edit.
#include "text_box.h"

#include <QSignalBlocker>

namespace telk {

// The line edit's own ceiling, which stands for "no limit".
constexpr int kUnlimitedLength = 32767;

TextBox::TextBox(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &TextBox::ForgetUndoHistory);
}

void TextBox::ForgetUndoHistory()
{
    // The line edit keeps every edit for undo, a step per character pasted,
    // and has no switch for it; setting its text is what clears the history.
    const int caret = cursorPosition();
    const int selection_start = selectionStart();
    const int selection_length = static_cast<int>(selectedText().size());
    const QSignalBlocker quiet(this);
    QLineEdit::setText(QLineEdit::text());
    if (selection_start >= 0 && selection_length > 0) {
        setSelection(caret == selection_start ? selection_start + selection_length : selection_start,
                     caret == selection_start ? -selection_length : selection_length);
    } else {
        setCursorPosition(caret);
    }
}

void TextBox::ShowText(std::string_view text)
{
    QLineEdit::setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // A text wider than the box shows its beginning, not its end.
    setCursorPosition(0);
}

void TextBox::SetCentred(bool centred)
{
    setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
}

void TextBox::SetMaxCharacters(int characters)
{
    // The line edit sets its text again for a new limit, which puts the
    // caret at the end; a box too narrow for its text would then show the
    // text's end.
    const int caret = cursorPosition();
    setMaxLength(characters > 0 ? characters : kUnlimitedLength);
    setCursorPosition(caret);
}

}  // namespace telk
