#pragma once

#include "platform/foundation/geometry.h"

#include <functional>

class QWidget;

namespace veloran::ui {

// Animation groups: changes made through an animator inside a group run over
// the group's duration. Outside any group the duration is 0.25 s.
//
// The model value changes at once: alphaValue() and frame() read the target
// right after the animator call, while the screen shows the change over the
// duration (presentationAlphaValue(), presentationFrame()).
class AnimationContext {
public:
    static void beginGrouping();
    static void endGrouping();
    static AnimationContext& currentContext();
    // Runs `changes` inside a group of its own.
    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes);

    void setDuration(double seconds) { m_duration = seconds; }
    double duration() const { return m_duration; }

private:
    double m_duration = 0.25;
};

// The animating proxy of a view, as given by animator(view).
class Animator {
public:
    explicit Animator(QWidget* view) : m_view(view) {}
    void setAlphaValue(double alpha);
    void setFrame(const Rect& frame);

private:
    QWidget* m_view;
};

inline Animator animator(QWidget* view)
{
    return Animator(view);
}

bool isAlphaAnimating(const QWidget* view);
bool isFrameAnimating(const QWidget* view);
void stopAlphaAnimation(QWidget* view);
void stopFrameAnimation(QWidget* view);

} // namespace veloran::ui
