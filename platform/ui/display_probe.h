#pragma once

#include <optional>
#include <string>

namespace veloran::ui {

// Whether an X server answers at `display` (DISPLAY's form, ":0",
// "host:1.0"): a connection is made and closed again.
bool xDisplayAnswers(const std::string& display);

// Whether a Wayland compositor accepts connections at `display`
// (WAYLAND_DISPLAY's form: a socket name in `runtimeDir`, or an absolute
// path).
bool waylandDisplayAnswers(const std::string& display, const std::string& runtimeDir);

// Whether Qt has a platform plugin for Wayland.
bool qtHasWaylandPlugin();

// What the choice of Qt's platform depends on; each field the variable's
// value, empty when unset.
struct DisplayEnvironment {
    std::string qpaPlatform;    // QT_QPA_PLATFORM
    std::string display;        // DISPLAY
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string runtimeDir;     // XDG_RUNTIME_DIR
    static DisplayEnvironment current();
};

// The line that says why Qt must run on its offscreen platform; absent when
// it need not: a platform was chosen, or a display named by DISPLAY or
// WAYLAND_DISPLAY can be used. Without that, Qt would abort.
std::optional<std::string> offscreenPlatformReason(const DisplayEnvironment& environment);

} // namespace veloran::ui
