/*
 * Wraps a top-level QWidget in a child QObject that filters its events and maps chrome settings
 * onto Qt window flags. One process-wide list holds every live Window. Another holds the shared
 * controllers of shown windows so they live with no other owner: makeKeyAndOrderFront adds a
 * controller, and the deferred closed() removes it and calls the closed hook. Frames go through
 * the view functions in the y-up global space. Dragging by the background asks the platform for a
 * system move, and otherwise moves the widget by hand between press and release.
 */
#include "platform/ui/window.h"
#include "platform/ui/controller.h"
#include "platform/ui/geometry_qt.h"
#include "platform/ui/view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace veloran::ui {
namespace {

std::vector<Window*>& registry()
{
    static std::vector<Window*> windows;
    return windows;
}

// Controllers of shown windows: nobody else needs to hold them.
std::vector<std::shared_ptr<WindowController>>& onScreen()
{
    static std::vector<std::shared_ptr<WindowController>> controllers;
    return controllers;
}

std::function<void(Window*)>& closedHook()
{
    static std::function<void(Window*)> hook;
    return hook;
}

} // namespace

// As the widget's child, the Window is deleted with it, and its destructor takes it off the list.
// The property makes the view functions treat the widget as a window.
Window::Window(QWidget* widget) : QObject(widget), m_widget(widget)
{
    widget->setProperty(kIsWindowProperty, true);
    widget->installEventFilter(this);
    registry().push_back(this);
}

Window::~Window()
{
    auto& windows = registry();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

Window* Window::of(QWidget* widget)
{
    if (!widget)
        return nullptr;
    QWidget* top = widget->window();
    // At most one Window exists per top-level widget. A widget inside a window resolves to its
    // top, and an existing direct child Window is reused.
    if (auto* existing = top->findChild<Window*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new Window(top);
}

std::vector<Window*> Window::all()
{
    // Returns a copy, so callers may create or destroy windows while walking it.
    return registry();
}

void Window::setClosedHook(std::function<void(Window*)> hook)
{
    closedHook() = std::move(hook);
}

void Window::makeKeyAndOrderFront()
{
    if (!m_widget)
        return;
    if (auto controller = m_controller.lock()) {
        auto& shown = onScreen();
        // A controller is added only once, however often the window is shown.
        if (std::find(shown.begin(), shown.end(), controller) == shown.end())
            shown.push_back(controller);
    }
    // showNormal restores a minimised window before it is raised and activated.
    if (m_widget->isMinimized())
        m_widget->showNormal();
    else
        m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
}

void Window::close()
{
    if (m_widget)
        m_widget->close();
}

bool Window::isVisible() const
{
    return m_widget && m_widget->isVisible() && !m_widget->isMinimized();
}

bool Window::isKeyWindow() const
{
    return m_widget && m_widget->isActiveWindow();
}

void Window::center()
{
    const auto info = screen();
    if (!info)
        return;
    const Rect v = info->visibleFrame;
    const Rect w = frame();
    const double freeHeight = v.height() - w.height();
    // The window sits above centre, lifted by a sixth of the free height. Example: a visible frame
    // of 1440×870 at (0, 0) and a 600×400 window give x = 420, freeHeight 470, and y = 235 + 78.3
    // = 313.3.
    setFrame(Rect(v.x() + (v.width() - w.width()) / 2, v.y() + freeHeight / 2 + freeHeight / 6, w.width(), w.height()));
}

Rect Window::frame() const
{
    return m_widget ? ui::frame(m_widget) : Rect();
}

void Window::setFrame(const Rect& target, bool display)
{
    if (!m_widget)
        return;
    ui::setFrame(m_widget, target);
    if (display && m_widget->isVisible())
        m_widget->update();
}

std::optional<ScreenInfo> Window::screen() const
{
    const QScreen* s = m_widget ? m_widget->screen() : nullptr;
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return std::nullopt;
    return ScreenInfo{fromQtGlobal(s->geometry()), fromQtGlobal(s->availableGeometry())};
}

void Window::setLevel(int level)
{
    m_level = level;
    // m_chromeTouched stays false until a chrome setter runs, so a window never configured keeps
    // the flags it already had.
    m_chromeTouched = true;
    applyFlags();
}

void Window::setTitleVisible(bool visible)
{
    m_titleVisible = visible;
    m_chromeTouched = true;
    applyFlags();
}

void Window::setTitlebarAppearsTransparent(bool transparent)
{
    m_titlebarTransparent = transparent;
    m_chromeTouched = true;
    applyFlags();
}

void Window::setStandardButtonHidden(StandardWindowButton button, bool hidden)
{
    switch (button) {
    case StandardWindowButton::Close:
        m_closeHidden = hidden;
        break;
    case StandardWindowButton::Miniaturize:
        m_miniaturizeHidden = hidden;
        break;
    case StandardWindowButton::Zoom:
        m_zoomHidden = hidden;
        break;
    }
    m_chromeTouched = true;
    applyFlags();
}

bool Window::isStandardButtonHidden(StandardWindowButton button) const
{
    switch (button) {
    case StandardWindowButton::Close:
        return m_closeHidden;
    case StandardWindowButton::Miniaturize:
        return m_miniaturizeHidden;
    case StandardWindowButton::Zoom:
        return m_zoomHidden;
    }
    return false;
}

bool Window::isFrameless() const
{
    // The window is frameless only when the title, titlebar and all three buttons are off.
    // Anything left on keeps native decorations.
    return !m_titleVisible && m_titlebarTransparent && m_closeHidden && m_miniaturizeHidden && m_zoomHidden;
}

void Window::setBackgroundColor(const QColor& colour)
{
    if (!m_widget)
        return;
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Window, colour);
    m_widget->setPalette(palette);
    m_widget->setAutoFillBackground(true);
}

QColor Window::backgroundColor() const
{
    return m_widget ? m_widget->palette().color(QPalette::Window) : QColor();
}

void Window::setMovableByWindowBackground(bool movable)
{
    m_movable = movable;
}

void Window::applyFlags()
{
    if (!m_widget || !m_chromeTouched)
        return;
    // Flags are built from the stored settings alone, not added to the widget's current flags.
    Qt::WindowFlags flags = Qt::Window;
    if (isFrameless()) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (!m_closeHidden)
            flags |= Qt::WindowCloseButtonHint;
        if (!m_miniaturizeHidden)
            flags |= Qt::WindowMinimizeButtonHint;
        if (!m_zoomHidden)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    // Any level above normal only keeps the window on top; levels are not ordered any further.
    if (m_level > kNormalWindowLevel)
        flags |= Qt::WindowStaysOnTopHint;
    if (m_widget->windowFlags() == flags)
        return;
    // Changing the flags hides a shown window; show it again where it was.
    const bool shown = m_widget->isVisible();
    const QPoint pos = m_widget->pos();
    m_widget->setWindowFlags(flags);
    if (shown) {
        m_widget->move(pos);
        m_widget->show();
    }
}

void Window::closed()
{
    // This runs one turn after the Close event. A refused close leaves the widget visible, and
    // then nothing is released.
    if (!m_widget || m_widget->isVisible())
        return;
    m_dragging = false;
    // Let the controller go only now, outside the handler that closed it.
    if (auto controller = m_controller.lock()) {
        auto& shown = onScreen();
        shown.erase(std::remove(shown.begin(), shown.end(), controller), shown.end());
    }
    if (closedHook())
        closedHook()(this);
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        // A zero-delay timer defers the work, because the event is still being handled and may yet
        // be ignored.
        QTimer::singleShot(0, this, [this] { closed(); });
        break;
    case QEvent::MouseButtonPress: {
        // Only presses that no view kept reach the window itself.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_movable || mouse->button() != Qt::LeftButton)
            break;
        QWindow* handle = m_widget->windowHandle();
        // A platform-driven move is preferred. Otherwise the window follows the cursor from the
        // press point: pressing at (500, 300) with the window at (400, 200), then moving to (520,
        // 310), moves it to (420, 210).
        if (handle && handle->startSystemMove())
            return true;
        m_dragging = true;
        m_dragStartCursor = mouse->globalPosition().toPoint();
        m_dragStartWindow = m_widget->pos();
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            m_widget->move(m_dragStartWindow + (mouse->globalPosition().toPoint() - m_dragStartCursor));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace veloran::ui
