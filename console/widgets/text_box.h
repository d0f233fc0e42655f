// The window's single-line box: UTF-8 text in and out for the handlers,
// with the alignment and the length limit of the layout table.
#pragma once

#include <QLineEdit>

#include <string>
#include <string_view>

namespace telk {

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    std::string text() const;
    void setText(std::string_view text);

    void setCentred(bool centred);
    // The operator can neither type nor paste beyond this many characters
    // (0: no limit).
    void setMaxCharacters(int characters);

private:
    // Operator edits keep no undo history, so pasting cannot grow memory
    // without bound.
    void ForgetUndoHistory();
};

}  // namespace telk
