// Paces a window's repaints: changes made by the timer ticks are painted
// together, at most once per frame interval, instead of once per tick.
// What the widgets hold changes at once; only the painting waits.
//
// It rests on how Qt paints a widget window (Qt 6's QWidgetRepaintManager):
// an update() anywhere in the window marks the widget dirty and posts one
// QEvent::UpdateRequest to the window; no other is posted while that one is
// undelivered; and the window paints everything dirty when it handles one,
// whoever sent it. So a request held back here keeps the changes that
// follow, and the one sent when the interval ends paints them all. A
// widgets test (RepaintPacer.AHeldPaint...) fails if a Qt version paints
// another way.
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
    void BeforeEachPaint(std::function<void()> prepare);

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
