/*
 * Converts rectangles between the y-up frames used by views and windows and Qt's top-left
 * coordinates by mirroring y about a container's top and height. The global variants take that
 * container from the primary screen, so all window frames share one space.
 */
#include "platform/ui/geometry_qt.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace veloran::ui {

QRect toQtRect(const Rect& frame, double containerHeight, double containerTop)
{
    // Edges are rounded rather than origin and size apart, so that adjacent
    // frames stay adjacent.
    const double top = containerTop + containerHeight - (frame.y() + frame.height());
    // Example: a container of height 100 with top 0 and a frame (10.4, 20.6, 30.2, 40) give top =
    // 100 − 60.6 = 39.4, left 10, right lround(40.6) = 41, qtTop 39 and bottom lround(79.4) = 79,
    // so QRect(10, 39, 31, 40).
    const int left = static_cast<int>(std::lround(frame.x()));
    const int right = static_cast<int>(std::lround(frame.x() + frame.width()));
    const int qtTop = static_cast<int>(std::lround(top));
    const int bottom = static_cast<int>(std::lround(top + frame.height()));
    return QRect(left, qtTop, right - left, bottom - qtTop);
}

Rect fromQtRect(const QRect& rect, double containerHeight, double containerTop)
{
    // Inverse mirroring: y is the container's bottom minus the rect's bottom edge. An integer
    // QRect cannot give back a fractional frame.
    return Rect(rect.x(), containerTop + containerHeight - (rect.y() + rect.height()), rect.width(), rect.height());
}

double globalSpaceBottom()
{
    // With no screen the global space collapses to 0, so global conversions mirror about y = 0.
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return 0;
    const QRect g = primary->geometry();
    return g.y() + g.height();
}

QRect toQtGlobal(const Rect& frame)
{
    return toQtRect(frame, globalSpaceBottom());
}

Rect fromQtGlobal(const QRect& rect)
{
    return fromQtRect(rect, globalSpaceBottom());
}

} // namespace veloran::ui
