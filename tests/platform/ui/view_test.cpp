/*
 * Tests the helpers that give QWidgets a y-up frame in their superview, an alpha that also
 * controls mouse transparency, and animated alpha and frame changes. Frames are measured up from
 * the container's bottom, so converting to Qt flips y against the container's height. animator()
 * calls set the model value at once, while the presentation value moves over time on a
 * ManualAnimationClock that the test advances by hand. The 550 × 600 host matches the main view's
 * size.
 */
#include "platform/ui/animation.h"
#include "platform/ui/animation_clock.h"
#include "platform/ui/geometry_qt.h"
#include "platform/ui/view.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

namespace veloran::ui {
namespace {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureQtApp();
        host = std::make_unique<QWidget>();
        // 600 is the height that the y-up frames in these tests are flipped against.
        host->resize(550, 600);
    }
    std::unique_ptr<QWidget> host;
};

TEST(GeometryTest, YUpFramesMapToQtAndBack)
{
    struct Case {
        Rect frame;
        double containerHeight;
        QRect qt;
    };
    // Qt's top is the container height minus y minus height: 600 - 94 - 461 = 45 for the video
    // area, and 100 - 0 - 10 = 90 in the last case.
    const Case cases[] = {
        {Rect(44, 94, 461, 461), 600, QRect(44, 45, 461, 461)},     // the video area
        {Rect(-116, 419, 116, 30), 600, QRect(-116, 151, 116, 30)}, // a button parked left of the view
        {Rect(0, 0, 550, 600), 600, QRect(0, 0, 550, 600)},
        {Rect(10, 0, 20, 10), 100, QRect(10, 90, 20, 10)}, // bottom edge of the container
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toQtRect(c.frame, c.containerHeight), c.qt);
        EXPECT_EQ(fromQtRect(c.qt, c.containerHeight), c.frame);
    }
    // Fractions round by edges: the size stays whole.
    EXPECT_EQ(toQtRect(Rect(520, 248.5, 400, 300), 900), QRect(520, 352, 400, 300));
}

TEST_F(ViewTest, FramesAreYUpInTheSuperviewAndReadBackExactly)
{
    auto* button = new QWidget(host.get());
    setFrame(button, Rect(-116, 419, 116, 30));
    // 600 - 419 - 30 = 151.
    EXPECT_EQ(button->geometry(), QRect(-116, 151, 116, 30));
    EXPECT_EQ(frame(button), Rect(-116, 419, 116, 30));

    // Fractional frames read back exactly, so the view keeps the value it was given rather than
    // rereading its whole-number geometry.
    setFrame(button, Rect(10.5, 20.25, 100, 30));
    EXPECT_EQ(frame(button), Rect(10.5, 20.25, 100, 30));
    // Moved by Qt behind our back: the frame follows the real geometry.
    button->move(0, 0);
    // Once Qt moves it to top 0, y-up y is 600 - 0 - 30 = 570, and the stored fractions no longer
    // apply.
    EXPECT_EQ(frame(button), Rect(0, 570, 100, 30));
}

TEST_F(ViewTest, FrameSetBeforeTheViewHasASuperviewIsAppliedWhenAdded)
{
    auto video = std::make_unique<QWidget>();
    // With no superview there is no height to flip against, so the frame is held and applied when
    // the view is added.
    setFrame(video.get(), Rect(44, 94, 461, 461));
    EXPECT_EQ(frame(video.get()), Rect(44, 94, 461, 461));
    addSubview(host.get(), video.get());
    EXPECT_EQ(superview(video.get()), host.get());
    EXPECT_EQ(video->geometry(), QRect(44, 45, 461, 461));
    EXPECT_EQ(bounds(video.get()), Rect(0, 0, 461, 461));

    removeFromSuperview(video.get());
    EXPECT_EQ(superview(video.get()), nullptr);
    // Removal hides the view but keeps its y-up frame.
    EXPECT_FALSE(video->isVisible());
    EXPECT_EQ(frame(video.get()), Rect(44, 94, 461, 461));
    removeFromSuperview(video.get()); // a second time changes nothing
    EXPECT_EQ(superview(video.get()), nullptr);
}

TEST_F(ViewTest, AlphaZeroHidesTheViewFromClicks)
{
    auto* overlay = new QWidget(host.get());
    EXPECT_EQ(alphaValue(overlay), 1.0);
    // At zero alpha the view lets mouse events pass through; raising the alpha again restores
    // clicks.
    setAlphaValue(overlay, 0.0);
    EXPECT_EQ(alphaValue(overlay), 0.0);
    EXPECT_EQ(presentationAlphaValue(overlay), 0.0);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    setAlphaValue(overlay, 1.0);
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(ViewTest, AnimatedAlphaReadsAsTheTargetAtOnceAndFadesOverTheDuration)
{
    // The clock lives for the whole test, and only advance() moves animation time.
    ManualAnimationClock clock;
    auto* overlay = new QWidget(host.get());
    setAlphaValue(overlay, 0.0);

    // Inside a group, the context's duration applies to animator() calls made before
    // endGrouping().
    AnimationContext::beginGrouping();
    AnimationContext::currentContext().setDuration(1.0);
    animator(overlay).setAlphaValue(1.0);
    AnimationContext::endGrouping();
    // What the overlay guard reads right after the toggle.
    EXPECT_EQ(alphaValue(overlay), 1.0);
    EXPECT_TRUE(isAlphaAnimating(overlay));
    EXPECT_EQ(presentationAlphaValue(overlay), 0.0);

    clock.advance(0.5);
    // Halfway through the one-second fade the shown alpha is about 0.5, while the model already
    // reads 1.0.
    EXPECT_NEAR(presentationAlphaValue(overlay), 0.5, 0.05);
    EXPECT_EQ(alphaValue(overlay), 1.0);

    // Toggled back mid-fade: the model is exactly 0.0 at once.
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(1.0);
        animator(overlay).setAlphaValue(0.0);
    });
    EXPECT_EQ(alphaValue(overlay), 0.0);
    // The reverse fade starts from the current shown value, about 0.5, and not from the old
    // target.
    EXPECT_NEAR(presentationAlphaValue(overlay), 0.5, 0.05);
    // 1.1 s is past the full second, so the fade has finished.
    clock.advance(1.1);
    EXPECT_FALSE(isAlphaAnimating(overlay));
    EXPECT_EQ(presentationAlphaValue(overlay), 0.0);
    EXPECT_EQ(alphaValue(overlay), 0.0);
}

TEST_F(ViewTest, AnimatedFrameReadsAsTheTargetAndSlidesOverTheDuration)
{
    ManualAnimationClock clock;
    auto* button = new QWidget(host.get());
    setFrame(button, Rect(-116, 419, 116, 30));

    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(1.0);
        animator(button).setFrame(Rect(-1, 419, 116, 30));
    });
    EXPECT_EQ(frame(button), Rect(-1, 419, 116, 30));
    EXPECT_EQ(presentationFrame(button).x(), -116);
    clock.advance(0.5);
    // Halfway from -116 to -1 is -116 + 115 / 2 = -58.5; y does not change.
    EXPECT_NEAR(presentationFrame(button).x(), -58.5, 2);
    EXPECT_EQ(presentationFrame(button).y(), 419);
    clock.advance(0.6);
    EXPECT_FALSE(isFrameAnimating(button));
    // When the slide finishes, the widget's real geometry holds the target, with top 600 - 419 -
    // 30 = 151.
    EXPECT_EQ(button->geometry(), QRect(-1, 151, 116, 30));
    EXPECT_EQ(frame(button), Rect(-1, 419, 116, 30));
}

TEST_F(ViewTest, OutsideAGroupTheDefaultDurationApplies)
{
    ManualAnimationClock clock;
    auto* view = new QWidget(host.get());
    // Without a group the change still animates: it is still running at 0.2 s and done by 0.3 s,
    // which bounds the default duration.
    animator(view).setAlphaValue(0.0);
    EXPECT_EQ(alphaValue(view), 0.0);
    clock.advance(0.2);
    EXPECT_TRUE(isAlphaAnimating(view));
    clock.advance(0.1);
    EXPECT_FALSE(isAlphaAnimating(view));
    EXPECT_EQ(presentationAlphaValue(view), 0.0);
}

} // namespace
} // namespace veloran::ui
