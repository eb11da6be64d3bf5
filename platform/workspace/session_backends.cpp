/*
 * Maps a session's environment to a desktop kind and builds the matching backend, and holds small
 * validators the backends share. detectDesktop and makeNamedBackend both reduce names through
 * desktopNamed, so aliases like "plasma" or "ubuntu" land on the same kind. makeSessionBackend
 * joins the two and wraps the result in a PrivateCopyBackend. processEnvironment supplies the map
 * they read.
 */
#include "platform/workspace/session_backends.h"

#include "platform/workspace/backend_gsettings.h"
#include "platform/workspace/backend_kde.h"
#include "platform/workspace/backend_pcmanfm.h"
#include "platform/workspace/backend_portal.h"
#include "platform/workspace/backend_private_copy.h"
#include "platform/workspace/backend_sway.h"
#include "platform/workspace/backend_x11.h"
#include "platform/workspace/backend_xfce.h"

#include <algorithm>
#include <cctype>
#include <vector>

extern char** environ;

namespace veloran::workspace {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A missing key reads as empty, so a variable set to empty and an unset one are treated alike.
std::string get(const Environment& environment, const char* key)
{
    auto found = environment.find(key);
    return found == environment.end() ? std::string() : found->second;
}

// The desktop one name stands for, as XDG_CURRENT_DESKTOP, DESKTOP_SESSION
// and VELORAN_DESKTOP spell them; empty when unknown.
std::string desktopNamed(const std::string& raw)
{
    std::string name = lower(raw);
    // Older display managers put the session file's path in DESKTOP_SESSION.
    if (auto slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    // Requires more than the suffix, so a bare ".desktop" stays as is;
    // "/usr/share/xsessions/plasma.desktop" becomes "plasma" and then "kde".
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
        name.resize(name.size() - 8);
    // Strips the "x-" prefix, so "X-Cinnamon" becomes "cinnamon".
    if (name.rfind("x-", 0) == 0)
        name = name.substr(2);
    // Prefix matches accept variants like "gnome-xorg" or "plasmawayland"; "xubuntu" and "lubuntu"
    // match only exactly.
    auto startsWith = [&name](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (startsWith("gnome") || startsWith("ubuntu") || startsWith("budgie") || startsWith("pantheon") ||
        startsWith("unity"))
        return "gnome";
    if (startsWith("cinnamon"))
        return "cinnamon";
    if (startsWith("mate"))
        return "mate";
    if (startsWith("kde") || startsWith("plasma"))
        return "kde";
    if (startsWith("xfce") || name == "xubuntu")
        return "xfce";
    if (startsWith("lxqt") || name == "lubuntu")
        return "lxqt";
    if (startsWith("lxde"))
        return "lxde";
    if (startsWith("sway"))
        return "sway";
    return {};
}

} // namespace

bool isScalingName(const std::string& name)
{
    static const char* const names[] = {"none", "wallpaper", "centered", "scaled", "stretched", "zoom", "spanned"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

bool isColorText(const std::string& text)
{
    // Lengths 4, 7 and 13 are "#" plus 3, 6 or 12 hex digits; "#fff" passes, "#ffff" does not.
    if (text.size() != 4 && text.size() != 7 && text.size() != 13)
        return false;
    if (text[0] != '#')
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool isPlainOutputName(const std::string& name)
{
    // An empty name is rejected, as is one with any other character, such as a space or a quote.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

std::optional<std::string> outputOfScreen(const std::vector<std::string>& outputs, const Screen& screen)
{
    if (outputs.empty())
        return std::nullopt;
    auto named = std::find(outputs.begin(), outputs.end(), screen.name);
    // An empty screen name never matches, even when an output is listed with an empty name; the
    // first listed output is used instead.
    return named != outputs.end() && !screen.name.empty() ? *named : outputs.front();
}

std::string detectDesktop(const Environment& environment)
{
    std::string named = get(environment, "VELORAN_DESKTOP");
    if (!named.empty()) {
        std::string lowered = lower(named);
        // Tool names collapse to "x11", the kind that selects the X11 path; other values go
        // through desktopNamed and may give empty.
        if (lowered == "x11" || lowered == "feh" || lowered == "xwallpaper" || lowered == "hsetroot")
            return "x11";
        if (lowered == "portal")
            return "portal";
        return desktopNamed(lowered);
    }
    // A colon-separated list, most specific first ("ubuntu:GNOME").
    std::string current = get(environment, "XDG_CURRENT_DESKTOP");
    size_t start = 0;
    // Uses <= so that an empty list or a trailing empty entry is still examined once;
    // "ubuntu:GNOME" stops at "ubuntu", giving "gnome".
    while (start <= current.size()) {
        size_t end = current.find(':', start);
        if (end == std::string::npos)
            end = current.size();
        if (std::string kind = desktopNamed(current.substr(start, end - start)); !kind.empty())
            return kind;
        start = end + 1;
    }
    if (std::string kind = desktopNamed(get(environment, "DESKTOP_SESSION")); !kind.empty())
        return kind;
    // A sway socket still identifies sway when neither desktop variable names it.
    if (!get(environment, "SWAYSOCK").empty())
        return "sway";
    // An unknown Wayland compositor: X tools would only paint XWayland's
    // hidden root window.
    if (!get(environment, "WAYLAND_DISPLAY").empty())
        return "portal";
    // Reached only when nothing above matched and no Wayland display is set.
    if (!get(environment, "DISPLAY").empty())
        return "x11";
    return {};
}

std::shared_ptr<DesktopBackend> makeNamedBackend(const std::string& rawName, const Environment& environment)
{
    std::string name = lower(rawName);
    if (name == "feh" || name == "xwallpaper" || name == "hsetroot")
        return std::make_shared<X11Backend>(std::vector<std::string>{name}, environment);
    // The "x11" kind holds an X11 backend and then a portal backend inside FirstUsableBackend.
    if (name == "x11")
        return std::make_shared<FirstUsableBackend>(
            "x11", std::vector<std::shared_ptr<DesktopBackend>>{std::make_shared<X11Backend>(environment),
                                                                std::make_shared<PortalBackend>(environment)});
    if (name == "portal")
        return std::make_shared<PortalBackend>(environment);
    std::string kind = desktopNamed(name);
    if (kind == "gnome")
        return GsettingsBackend::gnome(environment);
    if (kind == "cinnamon")
        return GsettingsBackend::cinnamon(environment);
    if (kind == "mate")
        return GsettingsBackend::mate(environment);
    if (kind == "kde")
        return std::make_shared<KdeBackend>(environment);
    if (kind == "xfce")
        return std::make_shared<XfceBackend>(environment);
    if (kind == "lxqt")
        return PcmanfmBackend::lxqt(environment);
    if (kind == "lxde")
        return PcmanfmBackend::lxde(environment);
    if (kind == "sway")
        return std::make_shared<SwayBackend>(environment);
    return nullptr;
}

std::shared_ptr<DesktopBackend> makeSessionBackend(const Environment& environment)
{
    std::string named = get(environment, "VELORAN_DESKTOP");
    // A VELORAN_DESKTOP value is passed as it is, so an unknown value gives null here rather than
    // falling back to detection.
    std::string kind = named.empty() ? detectDesktop(environment) : named;
    auto backend = makeNamedBackend(kind, environment);
    if (!backend)
        return nullptr;
    // Only session backends are wrapped; callers of makeNamedBackend get the bare backend.
    return std::make_shared<PrivateCopyBackend>(backend);
}

Environment processEnvironment()
{
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        auto eq = text.find('=');
        // Entries without "=" are skipped; each value starts after the first "=", and a repeated
        // name keeps its last value.
        if (eq != std::string::npos)
            environment[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return environment;
}

} // namespace veloran::workspace
