#pragma once

#include "platform/foundation/geometry.h"

#include <QWidget>

namespace veloran::ui {

// View operations for any widget, in the y-up system: a child's frame lies in
// its superview's bounds (origin bottom-left), a window's in global screen
// space (see geometry_qt.h).
//
// A frame set on a view without a superview is kept and applied when the
// view is added to one. Reads give back exactly what was set (fractions too)
// as long as Qt's geometry still matches it, and the target at once while an
// animation runs towards it (see animation.h).
Rect frame(const QWidget* view);
void setFrame(QWidget* view, const Rect& frame);
// (0, 0, width, height) of the view.
Rect bounds(const QWidget* view);

// The model alpha value, 0.0 to 1.0. Reads give the last value set, also
// while a fade towards it still runs. A view at 0.0 lets mouse clicks through.
double alphaValue(const QWidget* view);
void setAlphaValue(QWidget* view, double alpha);

// What the screen shows at this moment: mid-fade or mid-slide values.
double presentationAlphaValue(const QWidget* view);
Rect presentationFrame(const QWidget* view);

// Makes `view` a child of `superview`, placed at its kept frame, and shows it.
void addSubview(QWidget* superview, QWidget* view);
// Detaches `view` (it becomes hidden and parentless; its owner keeps it).
void removeFromSuperview(QWidget* view);
QWidget* superview(const QWidget* view);

// Set on the top-level widgets that a Window manages.
inline constexpr const char* kIsWindowProperty = "veloran.isWindow";

namespace detail {
// Used by the animator.
void setPresentationAlpha(QWidget* view, double alpha);
void applyModelAlpha(QWidget* view, double alpha);
void storeFrameModel(QWidget* view, const Rect& frame);
QRect qtRectFor(const QWidget* view, const Rect& frame);
} // namespace detail

} // namespace veloran::ui
