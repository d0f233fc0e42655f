// The single-line box over the toolkit's line edit.
#include "text_box.h"

#include <QSignalBlocker>

#include "shown_text_events.h"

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
    QString wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (!text_waits_for_paint_) {
        SetTextNow(wanted);
        return;
    }
    // The box is marked for the paint once, whatever number of texts follow.
    if (!waiting_text_) update();
    waiting_text_ = std::move(wanted);
}

void TextBox::SetTextNow(const QString& text)
{
    QLineEdit::setText(text);
    // A text wider than the box shows its beginning, not its end.
    setCursorPosition(0);
}

void TextBox::SetTextWaitsForPaint(bool wait)
{
    text_waits_for_paint_ = wait;
    if (!wait) ShowWaitingText();
}

void TextBox::ShowWaitingText()
{
    if (!waiting_text_) return;
    // Taken first: setting the text sends the box events, which come back here.
    const QString wanted = std::move(*waiting_text_);
    waiting_text_.reset();
    SetTextNow(wanted);
}

bool TextBox::event(QEvent* event)
{
    if (ActsOnShownText(event->type())) ShowWaitingText();
    return QLineEdit::event(event);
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
    ShowWaitingText();
    const int caret = cursorPosition();
    setMaxLength(characters > 0 ? characters : kUnlimitedLength);
    setCursorPosition(caret);
}

}  // namespace telk
