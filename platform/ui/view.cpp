/*
 * Keeps each widget's y-up frame and alpha as dynamic properties beside Qt's own geometry and
 * opacity. setFrame records the requested frame and the QRect it became. frame() returns the
 * recorded value only while Qt's geometry still equals that QRect, and otherwise converts back
 * from Qt, so fractional frames stay exact until something else moves the widget. Alpha is held as
 * a model value plus a QGraphicsOpacityEffect for what is drawn, and the detail functions let the
 * animator update the two separately.
 */
#include "platform/ui/view.h"
#include "platform/ui/animation.h"
#include "platform/ui/geometry_qt.h"

#include <QGraphicsOpacityEffect>
#include <QRectF>

#include <algorithm>

namespace veloran::ui {
namespace {

constexpr const char* kFrameModel = "veloran.frameModel"; // QRectF, y-up
constexpr const char* kFrameQt = "veloran.frameQt";       // the QRect it was applied as
constexpr const char* kAlpha = "veloran.alpha";           // double

// Parentless widgets are views without a superview unless a Window manages
// them (see window.h).
bool actsAsWindow(const QWidget* view)
{
    return view->isWindow() && view->property(kIsWindowProperty).toBool();
}

Rect toRect(const QRectF& r)
{
    return Rect(r.x(), r.y(), r.width(), r.height());
}

QRectF toRectF(const Rect& r)
{
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

std::optional<Rect> storedFrame(const QWidget* view)
{
    const QVariant v = view->property(kFrameModel);
    if (!v.isValid())
        return std::nullopt;
    return toRect(v.toRectF());
}

// A new effect starts at the model alpha, so creating it does not change what is drawn. With
// create false, a view without an effect gets null.
QGraphicsOpacityEffect* opacityEffect(QWidget* view, bool create)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect && create) {
        effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(alphaValue(view));
        view->setGraphicsEffect(effect);
    }
    return effect;
}

} // namespace

namespace detail {

QRect qtRectFor(const QWidget* view, const Rect& frame)
{
    if (actsAsWindow(view))
        return toQtGlobal(frame);
    const QWidget* parent = view->parentWidget();
    // Without a parent the frame is mirrored about its own height, which only gets the size right.
    // Example: (0, 0, 50, 20) gives top 20 − 20 = 0; addSubview places it properly later.
    return toQtRect(frame, parent ? parent->height() : frame.height());
}

void storeFrameModel(QWidget* view, const Rect& frame)
{
    view->setProperty(kFrameModel, toRectF(frame));
    // The applied QRect is recorded only when the widget has a parent or is shown. Otherwise it is
    // cleared, so frame() never compares against a stale rect.
    if (view->parentWidget() || view->isVisible())
        view->setProperty(kFrameQt, qtRectFor(view, frame));
    else
        view->setProperty(kFrameQt, QVariant());
}

void setPresentationAlpha(QWidget* view, double alpha)
{
    // An effect is created only for alpha below 1, so views that were never faded carry none.
    auto* effect = opacityEffect(view, alpha < 1.0);
    if (!effect)
        return;
    effect->setOpacity(alpha);
    // A fully opaque view draws without the off-screen pass of the effect.
    effect->setEnabled(alpha < 1.0);
}

void applyModelAlpha(QWidget* view, double alpha)
{
    view->setProperty(kAlpha, alpha);
    // At alpha 0 the widget stops taking mouse events, so clicks reach whatever lies beneath it.
    view->setAttribute(Qt::WA_TransparentForMouseEvents, alpha <= 0.0);
}

} // namespace detail

Rect frame(const QWidget* view)
{
    const auto stored = storedFrame(view);
    // While a frame animation runs, the target is returned at once, whatever Qt currently shows.
    if (stored && isFrameAnimating(view))
        return *stored;
    if (actsAsWindow(view)) {
        const QRect g = view->frameGeometry();
        if (stored && view->property(kFrameQt).toRect() == g)
            return *stored;
        // A hidden window keeps its stored frame even when Qt's geometry differs.
        if (!view->isVisible() && stored)
            return *stored;
        return fromQtGlobal(g);
    }
    const QWidget* parent = view->parentWidget();
    if (!parent)
        return stored ? *stored : Rect(0, 0, view->width(), view->height());
    if (stored && view->property(kFrameQt).toRect() == view->geometry())
        return *stored;
    return fromQtRect(view->geometry(), parent->height());
}

void setFrame(QWidget* view, const Rect& target)
{
    stopFrameAnimation(view);
    detail::storeFrameModel(view, target);
    const QRect r = detail::qtRectFor(view, target);
    if (actsAsWindow(view)) {
        // A window's frame includes its decorations; Qt sizes the client area.
        const QRect outer = view->frameGeometry();
        const QRect inner = view->geometry();
        const int extraW = outer.width() - inner.width();
        const int extraH = outer.height() - inner.height();
        view->move(r.topLeft());
        view->resize(std::max(0, r.width() - extraW), std::max(0, r.height() - extraH));
        // The outer frame actually reached is recorded, because frame() compares windows against
        // frameGeometry().
        view->setProperty(kFrameQt, view->frameGeometry());
        return;
    }
    if (view->parentWidget())
        view->setGeometry(r);
    else
        view->resize(r.size());
}

Rect bounds(const QWidget* view)
{
    const Rect f = frame(view);
    return Rect(0, 0, f.width(), f.height());
}

double alphaValue(const QWidget* view)
{
    const QVariant v = view->property(kAlpha);
    return v.isValid() ? v.toDouble() : 1.0;
}

void setAlphaValue(QWidget* view, double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    stopAlphaAnimation(view);
    detail::applyModelAlpha(view, alpha);
    detail::setPresentationAlpha(view, alpha);
}

double presentationAlphaValue(const QWidget* view)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (effect && effect->isEnabled())
        return effect->opacity();
    // A disabled effect means the view draws fully opaque. With no effect, the model value stands
    // in.
    return effect ? 1.0 : alphaValue(view);
}

Rect presentationFrame(const QWidget* view)
{
    if (actsAsWindow(view))
        return fromQtGlobal(view->frameGeometry());
    const QWidget* parent = view->parentWidget();
    if (!parent)
        return frame(view);
    return fromQtRect(view->geometry(), parent->height());
}

void addSubview(QWidget* superview, QWidget* view)
{
    // The kept frame is read before reparenting and applied against the new superview's height, so
    // a frame set while detached lands where it was meant to.
    const auto stored = storedFrame(view);
    view->setParent(superview);
    if (stored) {
        const QRect r = toQtRect(*stored, superview->height());
        view->setGeometry(r);
        view->setProperty(kFrameQt, r);
    }
    view->show();
}

void removeFromSuperview(QWidget* view)
{
    if (!view->parentWidget())
        return;
    // The current frame becomes the model, so a later addSubview puts the view back in the same
    // place. The recorded QRect is cleared because it belonged to the old parent.
    const Rect kept = frame(view);
    stopFrameAnimation(view);
    view->setParent(nullptr);
    view->setProperty(kFrameModel, toRectF(kept));
    view->setProperty(kFrameQt, QVariant());
}

QWidget* superview(const QWidget* view)
{
    return view->parentWidget();
}

} // namespace veloran::ui
