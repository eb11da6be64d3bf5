#pragma once

#include "platform/workspace/desktop_picture.h"

#include <map>
#include <memory>
#include <string>

namespace veloran::workspace {

using Environment = std::map<std::string, std::string>;

// The backend for the running desktop session, chosen from its environment
// (XDG_CURRENT_DESKTOP, DESKTOP_SESSION, WAYLAND_DISPLAY, DISPLAY) or from
// VELORAN_DESKTOP naming one; null when none fits.
std::shared_ptr<DesktopBackend> makeSessionBackend(const Environment& environment);

// The process environment as a map.
Environment processEnvironment();

} // namespace veloran::workspace
