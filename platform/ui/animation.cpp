/*
 * Animates a widget's alpha and geometry with QVariantAnimation objects whose duration comes from
 * a static stack of grouping contexts. The current context is the top of that stack, or a freshly
 * reset default when the stack is empty. Each running animation is recorded as a dynamic property
 * on its widget, one key per kind, so a new call can stop the previous one and isAlphaAnimating or
 * isFrameAnimating can answer by reading the property. The model value is stored at once, and only
 * the presentation follows the animation.
 */
#include "platform/ui/animation.h"
#include "platform/ui/view.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace veloran::ui {
namespace {

// One slot per kind and widget, so starting an animation of a kind must first stop the one already
// under its key.
constexpr const char* kAlphaAnimation = "veloran.alphaAnimation";
constexpr const char* kFrameAnimation = "veloran.frameAnimation";

// The open groups, innermost at the back; one unguarded static shared by every caller.
std::vector<AnimationContext>& groups()
{
    static std::vector<AnimationContext> stack;
    return stack;
}

QVariantAnimation* runningAnimation(const QWidget* view, const char* key)
{
    // An unset or cleared property gives a null QObject, and qobject_cast of null is null, which
    // reads as not animating.
    auto* animation = view->property(key).value<QObject*>();
    return qobject_cast<QVariantAnimation*>(animation);
}

void stopAnimation(QWidget* view, const char* key)
{
    if (auto* animation = runningAnimation(view, key)) {
        // Cleared first so the view reads as not animating under this key from here on.
        view->setProperty(key, QVariant());
        animation->stop();
        animation->deleteLater();
    }
}

int durationMs()
{
    // Seconds to whole milliseconds, rounded half up, with a floor of 0: 0.25 s gives 250.5,
    // truncated to 250; -1 s gives -999.5, truncated to -999, then clamped to 0, which means apply
    // at once.
    return std::max(0, static_cast<int>(AnimationContext::currentContext().duration() * 1000.0 + 0.5));
}

// Starts `animation` on `view` under `key`; it clears itself when done.
void start(QWidget* view, const char* key, QVariantAnimation* animation)
{
    view->setProperty(key, QVariant::fromValue<QObject*>(animation));
    // The view may be destroyed before finished fires; the guard is null then.
    QPointer<QWidget> guard(view);
    QObject::connect(animation, &QVariantAnimation::finished, animation, [guard, key, animation] {
        // Clears the slot only if it still names this animation, so a finishing animation cannot
        // erase a newer one started under the same key.
        if (guard && guard->property(key).value<QObject*>() == animation)
            guard->setProperty(key, QVariant());
        animation->deleteLater();
    });
    animation->start();
}

} // namespace

void AnimationContext::beginGrouping()
{
    groups().emplace_back();
}

void AnimationContext::endGrouping()
{
    if (!groups().empty())
        groups().pop_back();
}

AnimationContext& AnimationContext::currentContext()
{
    static AnimationContext implicit;
    // Outside a group the default is reset on every call, so a setDuration on it lasts only until
    // the next currentContext call.
    if (groups().empty()) {
        implicit = AnimationContext();
        return implicit;
    }
    return groups().back();
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes)
{
    beginGrouping();
    // Animator calls inside `changes` read their duration from this group, which `changes` may set
    // first.
    changes(currentContext());
    endGrouping();
}

void Animator::setAlphaValue(double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    const int ms = durationMs();
    // Read before the stop, so an interrupted fade goes on from the alpha the screen shows instead
    // of jumping.
    const double from = presentationAlphaValue(m_view);
    stopAlphaAnimation(m_view);
    detail::applyModelAlpha(m_view, alpha);
    // No animation when the duration rounds to 0 or the presentation already shows the target.
    if (ms == 0 || from == alpha) {
        detail::setPresentationAlpha(m_view, alpha);
        return;
    }
    // Parented to the view, so it is destroyed with it.
    auto* animation = new QVariantAnimation(m_view);
    animation->setDuration(ms);
    animation->setStartValue(from);
    animation->setEndValue(alpha);
    QWidget* view = m_view;
    QObject::connect(animation, &QVariantAnimation::valueChanged, view,
                     [view](const QVariant& v) { detail::setPresentationAlpha(view, v.toDouble()); });
    start(m_view, kAlphaAnimation, animation);
}

void Animator::setFrame(const Rect& target)
{
    const int ms = durationMs();
    // Top-level widgets and zero durations take the frame at once, with no animation.
    if (ms == 0 || !m_view->parentWidget()) {
        ui::setFrame(m_view, target);
        return;
    }
    // Read before the stop, so a slide in progress continues from where it is on screen.
    const QRect from = m_view->geometry();
    stopFrameAnimation(m_view);
    detail::storeFrameModel(m_view, target);
    const QRect to = detail::qtRectFor(m_view, target);
    // Already at the target: the stopped animation is not replaced.
    if (from == to)
        return;
    auto* animation = new QVariantAnimation(m_view);
    animation->setDuration(ms);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QWidget* view = m_view;
    QObject::connect(animation, &QVariantAnimation::valueChanged, view,
                     [view](const QVariant& v) { view->setGeometry(v.toRect()); });
    start(m_view, kFrameAnimation, animation);
}

bool isAlphaAnimating(const QWidget* view)
{
    return runningAnimation(view, kAlphaAnimation) != nullptr;
}

bool isFrameAnimating(const QWidget* view)
{
    return runningAnimation(view, kFrameAnimation) != nullptr;
}

void stopAlphaAnimation(QWidget* view)
{
    stopAnimation(view, kAlphaAnimation);
}

void stopFrameAnimation(QWidget* view)
{
    stopAnimation(view, kFrameAnimation);
}

} // namespace veloran::ui
