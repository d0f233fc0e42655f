// The window's single-line box: a UTF-8 text in for the handlers, with the
// alignment and the length limit of the layout table. What it holds is the
// line edit's own text, read through QLineEdit::text() like any line edit;
// a box whose texts wait for the paint holds the last one set from the
// moment the window paints or the box is acted on.
#pragma once

#include <QLineEdit>

#include <optional>
#include <string_view>

namespace telk {

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    // Sets the text with its beginning in view, however wide it is.
    void ShowText(std::string_view text);

    // A box rewritten at every tick and only ever looked at keeps the texts
    // set between two paints and lays out the last one alone.
    void SetTextWaitsForPaint(bool wait);
    // Puts the waiting text in the line edit; the window's paint, the
    // box's own events and whoever reads the box call it first.
    void ShowWaitingText();

    void SetCentred(bool centred);
    // The operator can neither type nor paste beyond this many characters
    // (0: no limit).
    void SetMaxCharacters(int characters);

protected:
    bool event(QEvent* event) override;

private:
    void SetTextNow(const QString& text);
    // Operator edits keep no undo history, so pasting cannot grow memory
    // without bound.
    void ForgetUndoHistory();

    bool text_waits_for_paint_ = false;
    std::optional<QString> waiting_text_;
};

}  // namespace telk
