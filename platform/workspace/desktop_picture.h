#pragma once

#include "platform/foundation/geometry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veloran::workspace {

// A display as the desktop sees it. Frames in the y-up system.
struct Screen {
    std::string name; // the output's name ("eDP-1", "HDMI-1"), empty when unknown
    Rect frame;
    Rect visibleFrame; // without panels and docks
};

// The screens, the primary one first; empty without a display. Callable
// from any thread (a snapshot kept up to date on the main thread).
std::vector<Screen> screens();
// The screen of the key window, else the primary one; absent without screens.
std::optional<Screen> mainScreen();

// The desktop's current picture options where it keeps them ("zoom",
// "scaled", "centered", ... and a colour); a backend that keeps none gives an
// empty map. Absence of the whole value means: no backend can be used.
using DesktopImageOptions = std::map<std::string, std::string>;

class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;
    virtual std::string name() const = 0;
    virtual std::optional<DesktopImageOptions> options(const Screen& screen) = 0;
    // Sets `file` (an absolute path) as the picture; false with `error` set
    // when it could not.
    virtual bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                          std::string* error) = 0;
};

// The backend in use: VELORAN_DESKTOP when set, else chosen from the running
// session. Chosen once, on first use; callable from any thread.
std::shared_ptr<DesktopBackend> desktopBackend();
// Replaces the backend in use (tests; the shell when it knows better).
void setDesktopBackend(std::shared_ptr<DesktopBackend> backend);

std::optional<DesktopImageOptions> desktopImageOptions(const Screen& screen);
bool setDesktopImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                     std::string* error = nullptr);

} // namespace veloran::workspace
