// The window's single-line box: a UTF-8 text in for the handlers, with the
// alignment and the length limit of the layout table. What it holds is the
// line edit's own text, read through QLineEdit::text() like any line edit.
#pragma once

#include <QLineEdit>

#include <string_view>

namespace telk {

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    // Sets the text with its beginning in view, however wide it is.
    void ShowText(std::string_view text);

    void SetCentred(bool centred);
    // The operator can neither type nor paste beyond this many characters
    // (0: no limit).
    void SetMaxCharacters(int characters);

private:
    // Operator edits keep no undo history, so pasting cannot grow memory
    // without bound.
    void ForgetUndoHistory();
};

}  // namespace telk
