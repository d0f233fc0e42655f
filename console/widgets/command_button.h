// The window's button: Enter and Return on a focused button click it, as
// Space does, which is what operators of this console expect.
#pragma once

#include <QPushButton>

class QKeyEvent;

namespace telk {

class CommandButton : public QPushButton {
    Q_OBJECT
public:
    CommandButton(const QString& caption, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace telk
