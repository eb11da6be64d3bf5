#pragma once

#include "platform/foundation/geometry.h"

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veloran::ui {

class WindowController;

// Window levels: 0 is a normal window; anything above stays on top of other
// windows. 1000 is the raw level that the windows use (the screen-saver level).
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kScreenSaverWindowLevel = 1000;

enum class StandardWindowButton { Close, Miniaturize, Zoom };

// A screen in the y-up global space: its whole frame and the part not taken
// by panels and docks.
struct ScreenInfo {
    Rect frame;
    Rect visibleFrame;
};

// The window behaviour of a top-level widget. Lives as a child object of that
// widget and dies with it. Frames are y-up, in global screen space.
class Window : public QObject {
    Q_OBJECT
public:
    // The Window of `widget`'s top-level window, made on first use.
    static Window* of(QWidget* widget);
    // Every live Window, oldest first.
    static std::vector<Window*> all();

    QWidget* widget() const { return m_widget; }

    // Shows the window, brings it above the others and gives it the keyboard.
    // A shown window keeps its controller alive until it closes.
    void makeKeyAndOrderFront();
    void close();
    bool isVisible() const;
    bool isKeyWindow() const;

    // Horizontally centred on its screen's visible frame, somewhat above the
    // middle.
    void center();
    Rect frame() const;
    void setFrame(const Rect& frame, bool display = true);
    // The screen the window is on (the primary one before it is shown).
    std::optional<ScreenInfo> screen() const;

    int level() const { return m_level; }
    void setLevel(int level);

    // Chrome. A window whose title is hidden, whose title bar is transparent
    // and whose three buttons are hidden has no title bar at all (frameless);
    // otherwise the window manager draws the title bar with the buttons that
    // are not hidden. A hidden title keeps the window's name for the task bar.
    void setTitleVisible(bool visible);
    void setTitlebarAppearsTransparent(bool transparent);
    void setStandardButtonHidden(StandardWindowButton button, bool hidden);
    bool isStandardButtonHidden(StandardWindowButton button) const;
    bool isFrameless() const;
    void setBackgroundColor(const QColor& colour);
    QColor backgroundColor() const;
    // A mouse-down on the window's background (or on a view that lets the
    // press through) drags the window.
    void setMovableByWindowBackground(bool movable);
    bool isMovableByWindowBackground() const { return m_movable; }

    // Set by the storyboard: the controller kept alive while shown.
    void setController(const std::weak_ptr<WindowController>& controller) { m_controller = controller; }
    std::shared_ptr<WindowController> controller() const { return m_controller.lock(); }

    // Called (deferred, on the main thread) after any window has closed.
    static void setClosedHook(std::function<void(Window*)> hook);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Window(QWidget* widget);
    ~Window() override;
    void applyFlags();
    void closed();

    QPointer<QWidget> m_widget;
    std::weak_ptr<WindowController> m_controller;
    int m_level = kNormalWindowLevel;
    bool m_titleVisible = true;
    bool m_titlebarTransparent = false;
    bool m_closeHidden = false;
    bool m_miniaturizeHidden = false;
    bool m_zoomHidden = false;
    bool m_movable = false;
    bool m_chromeTouched = false;
    // A drag done by hand where the window system cannot move the window.
    bool m_dragging = false;
    QPoint m_dragStartCursor;
    QPoint m_dragStartWindow;
};

} // namespace veloran::ui
