/*
 * Paints the X root window with an installed command-line tool, and chains backends so that the
 * first usable one is taken. X11Backend::tool, which both options and setImage go through, returns
 * the first configured tool that has a kModes entry and is on the path, and only when DISPLAY is
 * non-empty. setImage then runs that tool with its scaling flag followed by the file.
 * FirstUsableBackend asks its backends for options in order and, in both options and setImage,
 * uses the first one that answers.
 */
#include "platform/workspace/backend_x11.h"

#include "platform/workspace/backend_command.h"

#include <map>

namespace veloran::workspace {
namespace {

// The option that paints the picture with a scaling, per tool; the picture
// path follows it.
const std::map<std::string, std::map<std::string, std::string>> kModes{
    {"feh",
     {{"zoom", "--bg-fill"},
      {"scaled", "--bg-max"},
      {"stretched", "--bg-scale"},
      {"centered", "--bg-center"},
      {"wallpaper", "--bg-tile"}}},
    {"xwallpaper",
     {{"zoom", "--zoom"},
      {"scaled", "--maximize"},
      {"stretched", "--stretch"},
      {"centered", "--center"},
      {"wallpaper", "--tile"}}},
    {"hsetroot",
     {{"zoom", "-cover"},
      {"scaled", "-full"},
      {"stretched", "-fill"},
      {"centered", "-center"},
      {"wallpaper", "-tile"}}},
};

} // namespace

// By default feh is tried first, then xwallpaper, then hsetroot.
X11Backend::X11Backend(Environment environment) : X11Backend({"feh", "xwallpaper", "hsetroot"}, std::move(environment))
{
}

X11Backend::X11Backend(std::vector<std::string> tools, Environment environment)
    : m_tools(std::move(tools)), m_environment(std::move(environment))
{
}

std::string X11Backend::name() const
{
    // A backend given one tool is named after it, e.g. "feh"; with any other count it is named
    // "x11".
    return m_tools.size() == 1 ? m_tools.front() : "x11";
}

std::optional<std::pair<std::string, std::string>> X11Backend::tool() const
{
    auto display = m_environment.find("DISPLAY");
    if (display == m_environment.end() || display->second.empty())
        return std::nullopt;
    // Tools without a kModes entry are skipped, so kModes.at in setImage always finds the name
    // returned here.
    for (const auto& name : m_tools)
        if (kModes.count(name))
            if (auto path = findProgram(name, m_environment))
                return std::make_pair(name, *path);
    return std::nullopt;
}

std::optional<DesktopImageOptions> X11Backend::options(const Screen&)
{
    if (!tool())
        return std::nullopt;
    return DesktopImageOptions{};
}

bool X11Backend::setImage(const std::string& file, const Screen&, const DesktopImageOptions& options,
                          std::string* error)
{
    auto found = tool();
    if (!found) {
        if (error)
            *error = "no display or no root-window tool";
        return false;
    }
    const auto& [name, path] = *found;
    const auto& modes = kModes.at(name);
    // zoom is the default when no scaling is given or its name has no entry, e.g. "none" or
    // "spanned".
    std::string mode = modes.at("zoom");
    if (auto scaling = options.find(kScalingOption); scaling != options.end())
        if (auto chosen = modes.find(scaling->second); chosen != modes.end())
            mode = chosen->second;
    std::vector<std::string> argv{path};
    if (name == "feh")
        argv.push_back("--no-fehbg"); // leave the user's ~/.fehbg alone
    // For example, feh with scaling "scaled" runs: feh --no-fehbg --bg-max /path/picture.
    argv.insert(argv.end(), {mode, file});
    auto run = runCommand(argv, m_environment);
    return ranWell(run, name, error);
}

std::optional<DesktopImageOptions> FirstUsableBackend::options(const Screen& screen)
{
    for (const auto& backend : m_backends)
        if (auto options = backend->options(screen))
            return options;
    return std::nullopt;
}

bool FirstUsableBackend::setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                                  std::string* error)
{
    // The backend is chosen by asking for options again rather than remembering an earlier choice.
    // The first usable backend's setImage result is final; nothing further is tried when it fails.
    for (const auto& backend : m_backends)
        if (backend->options(screen))
            return backend->setImage(file, screen, options, error);
    if (error)
        *error = "no usable desktop backend";
    return false;
}

} // namespace veloran::workspace
