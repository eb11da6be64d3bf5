/*
 * Tests Window, the object tied to a top-level widget that adds y-up global frames, centring,
 * levels, chrome flags, close reports and dragging by the background. Each test gets a fresh 400 ×
 * 300 QMainWindow and its Window. Frames are measured up from the bottom of the primary screen, so
 * Qt's y is the screen height minus the frame's top edge. TearDown clears the close hook, which is
 * process-wide, so one test's callback never runs during another test.
 */
#include "platform/ui/controls.h"
#include "platform/ui/geometry_qt.h"
#include "platform/ui/window.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <memory>

namespace veloran::ui {
namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureQtApp();
        widget = std::make_unique<QMainWindow>();
        widget->resize(400, 300);
        // Window::of() returns the same object for the top-level widget and for any widget inside
        // it.
        window = Window::of(widget.get());
    }
    void TearDown() override { Window::setClosedHook(nullptr); }

    std::unique_ptr<QMainWindow> widget;
    Window* window = nullptr;
};

TEST_F(WindowTest, OneWindowPerTopLevelWidget)
{
    auto* child = new QWidget(widget.get());
    EXPECT_EQ(Window::of(child), window);
    EXPECT_EQ(Window::of(widget.get()), window);
    EXPECT_EQ(window->widget(), widget.get());
}

TEST_F(WindowTest, FramesAreYUpInGlobalScreenSpace)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->setFrame(Rect(100, 50, 400, 300));
    // The top edge is at 50 + 300 = 350 up, so Qt's y is the screen height minus 350.
    EXPECT_EQ(widget->frameGeometry(), QRect(100, screen.height() - 350, 400, 300));
    EXPECT_EQ(window->frame(), Rect(100, 50, 400, 300));

    // A centring in the visible frame's size gives half points; they read back.
    const auto info = window->screen();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->visibleFrame, fromQtGlobal(QGuiApplication::primaryScreen()->availableGeometry()));
    EXPECT_EQ(info->frame, Rect(0, 0, screen.width(), screen.height()));
    const Rect v = info->visibleFrame;
    const Rect w(0, 0, 401, 301);
    // With a width of 401 the centred x is v.width() / 2 - 200.5, a half point, and the frame must
    // still read back exactly.
    const Rect centred(v.width() * 0.5 - w.width() * 0.5, v.height() * 0.5 - w.height() * 0.5, w.width(), w.height());
    window->setFrame(centred, true);
    EXPECT_EQ(window->frame(), centred);
}

TEST_F(WindowTest, CenterPutsTheWindowMidwayAcrossAndSomewhatAboveTheMiddle)
{
    window->center();
    const Rect v = window->screen()->visibleFrame;
    const Rect f = window->frame();
    // The window's middle lies within one point of the visible frame's middle across.
    EXPECT_NEAR(f.x() + f.width() / 2, v.x() + v.width() / 2, 1);
    const double below = f.y() - v.y();
    const double above = v.y() + v.height() - (f.y() + f.height());
    // More room below than above puts the window higher than the middle, yet still inside the
    // visible frame.
    EXPECT_GT(below, above);
    EXPECT_GE(above, 0);
    EXPECT_EQ(f.size, (Size{400, 300}));
}

TEST_F(WindowTest, LevelOrderFrontAndClose)
{
    int closed = 0;
    Window::setClosedHook([&](Window* w) {
        EXPECT_EQ(w, window);
        ++closed;
    });
    window->setLevel(kScreenSaverWindowLevel);
    // kScreenSaverWindowLevel reads back as 1000 and turns on Qt's stays-on-top hint.
    EXPECT_EQ(window->level(), 1000);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);

    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
    // Activation can arrive after the show call returns, so the test waits up to two seconds
    // before checking for the key window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(widget.get(), 2000));
    EXPECT_TRUE(window->isKeyWindow());
    // Changing the level of a shown window keeps it shown.
    window->setLevel(kNormalWindowLevel);
    EXPECT_TRUE(window->isVisible());
    // Qt hides a widget when its window flags change, which is why visibility is checked again
    // after the level change.
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowStaysOnTopHint);

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closed, 0); // reported after the close has run its course
    QCoreApplication::processEvents();
    EXPECT_EQ(closed, 1);
}

TEST_F(WindowTest, ChromeWithoutTitleBarButtonsIsFrameless)
{
    window->setTitleVisible(false);
    window->setTitlebarAppearsTransparent(true);
    window->setStandardButtonHidden(StandardWindowButton::Zoom, true);
    window->setStandardButtonHidden(StandardWindowButton::Miniaturize, true);
    // With the close button still present the window keeps its frame, even though the title, zoom
    // and minimise buttons are hidden.
    EXPECT_FALSE(window->isFrameless());
    const Qt::WindowFlags withClose = widget->windowFlags();
    EXPECT_TRUE(withClose & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(withClose & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    window->setStandardButtonHidden(StandardWindowButton::Close, true);
    // Once the close button is hidden too, no standard button is left and the window becomes
    // frameless.
    EXPECT_TRUE(window->isFrameless());
    EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);

    window->setBackgroundColor(Qt::black);
    EXPECT_EQ(window->backgroundColor(), QColor(Qt::black));
}

class DraggableImage : public ImageView {
public:
    using ImageView::ImageView;
    // Returning true lets a mouse-down on this view move the window, once the window allows moving
    // by its background.
    bool mouseDownCanMoveWindow() const override { return true; }
};

TEST_F(WindowTest, DraggingTheBackgroundOrADraggableViewMovesTheWindow)
{
    auto* content = new QWidget;
    widget->setCentralWidget(content);
    auto* draggable = new DraggableImage(content);
    // The draggable image fills the left half and a plain Box the right half.
    draggable->setGeometry(0, 0, 200, 300);
    auto* box = new Box(content);
    box->setGeometry(200, 0, 200, 300);
    window->setFrame(Rect(100, 100, 400, 300));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));

    auto drag = [&](QWidget* on) {
        const QPoint start = widget->pos();
        // Pressing at (50, 50) and moving to (80, 90) asks to move the window by (30, 40).
        QTest::mousePress(on, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseMove(on, QPoint(80, 90));
        QTest::mouseRelease(on, Qt::LeftButton, {}, QPoint(80, 90));
        return widget->pos() - start;
    };

    EXPECT_EQ(drag(draggable), QPoint(0, 0)); // the window is not movable yet
    window->setMovableByWindowBackground(true);
    EXPECT_EQ(drag(draggable), QPoint(30, 40));
    EXPECT_EQ(drag(box), QPoint(0, 0)); // a plain box keeps its clicks
}

} // namespace
} // namespace veloran::ui
