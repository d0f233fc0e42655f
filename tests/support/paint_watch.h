// The paint events one widget receives: how many, and the region and the
// pixels they covered, for the tests and benchmarks that look at what a
// change repaints.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace telk::testing {

class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget& widget) { widget.installEventFilter(this); }

    void Reset()
    {
        paints = 0;
        region = QRegion();
        pixels = 0;
    }

    int paints = 0;
    QRegion region;
    // Summed over each paint's rectangles, overlaps counted again.
    double pixels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        const QRegion& painted = static_cast<QPaintEvent*>(event)->region();
        ++paints;
        region += painted;
        for (const QRect& rect : painted) pixels += static_cast<double>(rect.width()) * rect.height();
        return false;
    }
};

}  // namespace telk::testing
