/*
 * Checks, row by row, that detectDesktop and makeSessionBackend read the same environment map in
 * the same way, and that every backend made is a PrivateCopyBackend. Each row gives only the
 * variables set, the desktop name detection must return and the name of the backend made, with an
 * empty name meaning no backend at all. SCOPED_TRACE labels each failure with its row's variables,
 * so one failing row does not hide the rest.
 */
#include "platform/workspace/backend_private_copy.h"
#include "platform/workspace/session_backends.h"

#include <gtest/gtest.h>

using namespace veloran::workspace;

namespace {

// Only the listed variables exist for a row, so a row with none checks that detection finds
// nothing.
struct Case {
    Environment environment;
    std::string desktop; // detectDesktop
    std::string backend; // name of makeSessionBackend's backend, empty: none
};

} // namespace

TEST(DesktopDetection, FromTheSessionEnvironment)
{
    // The rows show the rules kept. VELORAN_DESKTOP comes first, then any known part of
    // XDG_CURRENT_DESKTOP, then DESKTOP_SESSION (also as a path), then the display variables. The
    // desktop and the backend name can differ: "feh" detects as "x11" but makes a backend named
    // "feh". An unknown VELORAN_DESKTOP gives nothing and does not fall back to
    // XDG_CURRENT_DESKTOP.
    const Case cases[] = {
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, "gnome", "gnome"},
        {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}}, "gnome", "gnome"},
        {{{"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}}, "gnome", "gnome"},
        {{{"XDG_CURRENT_DESKTOP", "Pantheon"}}, "gnome", "gnome"},
        {{{"XDG_CURRENT_DESKTOP", "Unity:Unity7:ubuntu"}}, "gnome", "gnome"},
        {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, "cinnamon", "cinnamon"},
        {{{"XDG_CURRENT_DESKTOP", "MATE"}}, "mate", "mate"},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "kde", "kde"},
        {{{"XDG_CURRENT_DESKTOP", "XFCE"}}, "xfce", "xfce"},
        {{{"XDG_CURRENT_DESKTOP", "LXQt"}}, "lxqt", "lxqt"},
        {{{"XDG_CURRENT_DESKTOP", "LXDE"}}, "lxde", "lxde"},
        {{{"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", "wayland-1"}}, "sway", "sway"},
        // An unknown first part does not hide a known later one.
        {{{"XDG_CURRENT_DESKTOP", "Custom:XFCE"}}, "xfce", "xfce"},
        // DESKTOP_SESSION when XDG_CURRENT_DESKTOP says nothing, also as a session file path.
        {{{"DESKTOP_SESSION", "plasmawayland"}}, "kde", "kde"},
        {{{"DESKTOP_SESSION", "/usr/share/xsessions/plasma"}}, "kde", "kde"},
        {{{"XDG_CURRENT_DESKTOP", "i3"}, {"DESKTOP_SESSION", "mate"}}, "mate", "mate"},
        // No known desktop: the display decides.
        {{{"XDG_CURRENT_DESKTOP", "i3"}, {"DISPLAY", ":0"}}, "x11", "x11"},
        {{{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}, {"WAYLAND_DISPLAY", "wayland-1"}}, "sway", "sway"},
        {{{"XDG_CURRENT_DESKTOP", "Hyprland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
         "portal",
         "portal"},
        {{}, "", ""},
        {{{"XDG_CURRENT_DESKTOP", ""}, {"DISPLAY", ""}}, "", ""},
        // VELORAN_DESKTOP wins over the session.
        {{{"VELORAN_DESKTOP", "kde"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, "kde", "kde"},
        {{{"VELORAN_DESKTOP", "Plasma"}}, "kde", "kde"},
        {{{"VELORAN_DESKTOP", "feh"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, "x11", "feh"},
        {{{"VELORAN_DESKTOP", "xwallpaper"}}, "x11", "xwallpaper"},
        {{{"VELORAN_DESKTOP", "portal"}}, "portal", "portal"},
        {{{"VELORAN_DESKTOP", "ubuntu"}}, "gnome", "gnome"},
        {{{"VELORAN_DESKTOP", "no-such-desktop"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, "", ""},
    };
    for (const auto& c : cases) {
        // Builds the trace as space-separated key=value pairs with a trailing space, for example
        // "XDG_CURRENT_DESKTOP=i3 DISPLAY=:0 ".
        std::string described;
        for (const auto& [key, value] : c.environment)
            described += key + "=" + value + " ";
        SCOPED_TRACE(described);
        EXPECT_EQ(detectDesktop(c.environment), c.desktop);
        auto backend = makeSessionBackend(c.environment);
        // A null backend compares as the empty name, which is how the rows without a backend are
        // checked.
        EXPECT_EQ(backend ? backend->name() : std::string(), c.backend);
        if (backend) {
            EXPECT_TRUE(std::dynamic_pointer_cast<PrivateCopyBackend>(backend))
                << "session backends set a private copy of the picture";
        }
    }
}
