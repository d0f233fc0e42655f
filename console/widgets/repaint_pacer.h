// Paces a window's repaints: changes made by the timer ticks are painted
// together, at most once per frame interval, instead of once per tick.
// What the widgets hold changes at once; only the painting waits.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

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

    // Runs just before each paint of the window, in the order given: what
    // it changes is painted in the same frame.
    void beforeEachPaint(std::function<void()> prepare);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintHeld();

    QWidget& window_;
    std::chrono::milliseconds interval_;
    QElapsedTimer since_paint_;
    QTimer held_;
    std::vector<std::function<void()>> before_paint_;
};

}  // namespace telk
