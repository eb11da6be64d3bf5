/*
 * Decides whether Qt can use a display or must fall back to its offscreen platform.
 * DisplayEnvironment::current reads the platform, X and Wayland variables. offscreenPlatformReason
 * then checks them in order: an explicit platform wins, no display variable at all gives a reason,
 * and a reachable X server, or a reachable Wayland socket with a Wayland plugin installed, gives
 * none. Otherwise the reason names the displays that failed.
 */
#include "platform/ui/display_probe.h"

#include <QDir>
#include <QLibraryInfo>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace veloran::ui {
namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty read the same.
    return value ? value : "";
}

} // namespace

bool xDisplayAnswers(const std::string& display)
{
    if (display.empty())
        return false;
    // xcb_connect returns a connection object even on failure, so the error is read from it and it
    // is disconnected either way.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answered = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answered;
}

bool waylandDisplayAnswers(const std::string& display, const std::string& runtimeDir)
{
    if (display.empty())
        return false;
    // An absolute name is used as is; a relative one is joined to the runtime dir, for example
    // "wayland-0" under "/run/user/1000" gives "/run/user/1000/wayland-0". With no runtime dir the
    // path is empty and the check fails.
    const std::string path = display[0] == '/' ? display : runtimeDir.empty() ? "" : runtimeDir + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room in the zeroed sun_path for the terminating NUL.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Only tests that the socket accepts; the connection is closed at once.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

bool qtHasWaylandPlugin()
{
    // Where Qt looks for platform plugins.
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        folders << own;
    for (const QString& path : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << path + QStringLiteral("/platforms");
    // Qt's built-in plugin folder is checked last.
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    return false;
}

DisplayEnvironment DisplayEnvironment::current()
{
    return {variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_RUNTIME_DIR")};
}

std::optional<std::string> offscreenPlatformReason(const DisplayEnvironment& environment)
{
    const std::string suffix = ": windows run on Qt's offscreen platform";
    // A platform chosen in the environment is always respected.
    if (!environment.qpaPlatform.empty())
        return std::nullopt;
    if (environment.display.empty() && environment.waylandDisplay.empty())
        return "no display" + suffix;
    // Qt tries Wayland, then X, and aborts when neither can be used.
    if (xDisplayAnswers(environment.display))
        return std::nullopt;
    if (waylandDisplayAnswers(environment.waylandDisplay, environment.runtimeDir) && qtHasWaylandPlugin())
        return std::nullopt;
    // With DISPLAY ":0" and WAYLAND_DISPLAY "wayland-0" both failing, the reason reads "display
    // :0, wayland-0 cannot be used" followed by the suffix.
    std::string named = environment.display;
    if (!environment.waylandDisplay.empty())
        named += (named.empty() ? "" : ", ") + environment.waylandDisplay;
    return "display " + named + " cannot be used" + suffix;
}

} // namespace veloran::ui
