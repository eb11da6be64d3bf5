#pragma once

#include "platform/foundation/geometry.h"

#include <QRect>

namespace veloran::ui {

// The one place where y-up frames meet Qt's top-left system. A frame lies in
// a container of `containerHeight`: a view's superview, or for windows the
// global space whose y = 0 is the bottom edge of the primary screen (its
// height given as `containerHeight`, its top as `containerTop`).
QRect toQtRect(const Rect& frame, double containerHeight, double containerTop = 0);
Rect fromQtRect(const QRect& rect, double containerHeight, double containerTop = 0);

// The height and top of the global y-up space (the primary screen's bottom
// edge in Qt's global coordinates); 0 without a screen.
double globalSpaceBottom();

// Global screen rectangles in the y-up system.
QRect toQtGlobal(const Rect& frame);
Rect fromQtGlobal(const QRect& rect);

} // namespace veloran::ui
