#pragma once

#include "platform/foundation/geometry.h"
#include "platform/ui/controller.h"

// Window controllers that style their window when it loads: no title, a
// transparent title bar, movable by the background.

// Keeps the close button and paints the background black.
class WIND : public veloran::ui::WindowController {
public:
    void windowDidLoad() override;
    virtual void styleWindow();
};

// Hides all three title-bar buttons, then centres the window on its screen
// above every other window.
class Fire : public veloran::ui::WindowController {
public:
    void windowDidLoad() override;
    virtual void styleWindow();
};

namespace veloran::shell {

// Fire's re-centring: centred in a rectangle of the visible frame's size whose
// corner lies at the origin of the global screen space (the visible frame's
// own origin plays no part); the window's size is kept.
Rect fireCentredFrame(const Rect& visibleFrame, const Rect& windowFrame);

} // namespace veloran::shell
