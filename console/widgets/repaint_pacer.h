// Paces a window's repaints: changes made by the timer ticks are painted
// together, at most once per frame interval, instead of once per tick.
// What the widgets hold changes at once; only the painting waits.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

namespace telk {

// Thirty frames a second: fewer than a display refreshes, and enough for
// text that scrolls.
inline constexpr std::chrono::milliseconds kRepaintInterval{33};

class RepaintPacer : public QObject {
public:
    RepaintPacer(QWidget& window, std::chrono::milliseconds interval);

    // A paint request is waiting for its frame.
    bool holding() const { return held_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintHeld();

    QWidget& window_;
    std::chrono::milliseconds interval_;
    QElapsedTimer since_paint_;
    QTimer held_;
};

}  // namespace telk
