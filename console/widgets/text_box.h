// The window's single-line box: UTF-8 text in and out for the handlers,
// with the alignment and the length limit of the layout table. A box the
// ticks write can let a new text wait for the window's next paint.
#pragma once

#include <QLineEdit>

#include <optional>
#include <string>
#include <string_view>

namespace telk {

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    std::string text() const;
    void setText(std::string_view text);

    // A text set waits until the window paints, the operator touches the
    // box, or the text is read; text() always gives it. The window calls
    // showWaitingChanges() before it paints.
    void setChangesWaitForPaint(bool wait);
    void showWaitingChanges();

    void setCentred(bool centred);
    // The operator can neither type nor paste beyond this many characters
    // (0: no limit).
    void setMaxCharacters(int characters);

protected:
    // Whatever acts on or draws the box, a paint included, sees the text it
    // was given.
    bool event(QEvent* event) override;

private:
    void SetTextNow(const QString& text);
    // Operator edits keep no undo history, so pasting cannot grow memory
    // without bound.
    void ForgetUndoHistory();

    bool changes_wait_for_paint_ = false;
    std::optional<QString> waiting_text_;
};

}  // namespace telk
