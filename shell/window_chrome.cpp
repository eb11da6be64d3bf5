/*
 * Two window controllers style their window once the base class has finished loading it: each
 * windowDidLoad calls the base step first and then styleWindow, and returns quietly when there is
 * no window. WIND stops there. Fire then centres the window, raises it to the screen-saver level
 * and replaces its frame with fireCentredFrame.
 */
#include "shell/window_chrome.h"

#include "platform/ui/window.h"

using namespace veloran;
using ui::StandardWindowButton;

void WIND::windowDidLoad()
{
    WindowController::windowDidLoad();
    styleWindow();
}

void WIND::styleWindow()
{
    ui::Window* w = window();
    if (!w)
        return;
    w->setTitleVisible(false);
    w->setTitlebarAppearsTransparent(true);
    w->setBackgroundColor(Qt::black);
    w->setStandardButtonHidden(StandardWindowButton::Zoom, true);
    w->setStandardButtonHidden(StandardWindowButton::Miniaturize, true);
    w->setMovableByWindowBackground(true);
}

void Fire::windowDidLoad()
{
    WindowController::windowDidLoad();
    styleWindow();
    ui::Window* w = window();
    if (!w)
        return;
    w->center();
    w->setLevel(ui::kScreenSaverWindowLevel);
    if (const auto screen = w->screen())
        w->setFrame(shell::fireCentredFrame(screen->visibleFrame, w->frame()), true);
}

void Fire::styleWindow()
{
    ui::Window* w = window();
    if (!w)
        return;
    w->setTitleVisible(false);
    w->setTitlebarAppearsTransparent(true);
    w->setStandardButtonHidden(StandardWindowButton::Zoom, true);
    w->setStandardButtonHidden(StandardWindowButton::Miniaturize, true);
    w->setStandardButtonHidden(StandardWindowButton::Close, true);
    w->setMovableByWindowBackground(true);
}

namespace veloran::shell {

Rect fireCentredFrame(const Rect& visibleFrame, const Rect& windowFrame)
{
    // A 1440×875 visible frame and a 400×300 window give x = 720 − 200 = 520 and y = 437.5 − 150 =
    // 287.5, with the size left at 400×300.
    return Rect(visibleFrame.width() * 0.5 - windowFrame.width() * 0.5,
                visibleFrame.height() * 0.5 - windowFrame.height() * 0.5, windowFrame.width(), windowFrame.height());
}

} // namespace veloran::shell
