#pragma once

#include "platform/workspace/desktop_picture.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veloran::workspace {

using Environment = std::map<std::string, std::string>;

// Keys of DesktopImageOptions that the session backends keep:
// kScalingOption holds one of "none", "wallpaper" (tiled), "centered",
// "scaled" (fit inside), "stretched", "zoom" (fill, cropped), "spanned";
// kColorOption a colour "#rrggbb". A desktop that keeps neither gives an
// empty map.
inline constexpr char kScalingOption[] = "scaling";
inline constexpr char kColorOption[] = "color";

// The kind of desktop the environment describes: "gnome", "cinnamon",
// "mate", "kde", "xfce", "lxqt", "lxde", "sway", "x11", "portal", or empty
// when there is no desktop at all. VELORAN_DESKTOP, when set, names it
// instead (with the aliases of makeNamedBackend).
std::string detectDesktop(const Environment& environment);

// The backend called `name` ("gnome" and its relatives "ubuntu", "budgie",
// "pantheon", "unity"; "cinnamon", "mate", "kde" or "plasma", "xfce",
// "lxqt", "lxde", "sway", "x11", "feh", "xwallpaper", "hsetroot",
// "portal"), talking to the tools and services of `environment`; null for
// an unknown name. The bare backend: it sets the path it is given.
std::shared_ptr<DesktopBackend> makeNamedBackend(const std::string& name, const Environment& environment);

// The backend for the running desktop session, chosen from its environment
// (XDG_CURRENT_DESKTOP, DESKTOP_SESSION, WAYLAND_DISPLAY, DISPLAY) or from
// VELORAN_DESKTOP naming one; null when none fits. It sets a private copy of
// each picture (see PrivateCopyBackend).
std::shared_ptr<DesktopBackend> makeSessionBackend(const Environment& environment);

// The process environment as a map.
Environment processEnvironment();

// Helpers shared by the backends.
bool isScalingName(const std::string& name);
// "#rgb", "#rrggbb" or "#rrrrggggbbbb", as the desktops store colours.
bool isColorText(const std::string& text);
// A monitor or output name of letters, digits, "-", "_" and "." only
// ("HDMI-A-1", "eDP-1"), which a tool's syntax cannot misread.
bool isPlainOutputName(const std::string& name);
// Of the outputs a desktop lists (in its order), the one that shows `screen`:
// the one of the screen's name; else the first listed, since a desktop may
// name its outputs otherwise than Qt does. Absent when none is listed.
std::optional<std::string> outputOfScreen(const std::vector<std::string>& outputs, const Screen& screen);

} // namespace veloran::workspace
