// The window's paint requests held back to the frame interval.
#include "repaint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace telk {

RepaintPacer::RepaintPacer(QWidget& window, std::chrono::milliseconds interval) : window_(window), interval_(interval)
{
    held_.setSingleShot(true);
    connect(&held_, &QTimer::timeout, this, [this] { PaintHeld(); });
    window_.installEventFilter(this);
}

bool RepaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    // The window paints every dirty widget when it gets an update request.
    // One held back leaves the request pending, so the changes that follow
    // add to it without asking again until the held one is delivered.
    if (watched != &window_ || event->type() != QEvent::UpdateRequest) return false;
    if (!since_paint_.isValid() || since_paint_.elapsed() >= interval_.count()) {
        since_paint_.start();
        // The window has not looked at what is dirty yet, so what these mark
        // is painted with the rest.
        for (const auto& prepare : before_paint_) prepare();
        return false;
    }
    if (!held_.isActive()) held_.start(interval_ - std::chrono::milliseconds(since_paint_.elapsed()));
    return true;
}

void RepaintPacer::BeforeEachPaint(std::function<void()> prepare) { before_paint_.push_back(std::move(prepare)); }

void RepaintPacer::PaintHeld()
{
    since_paint_.invalidate();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window_, &request);
}

}  // namespace telk
