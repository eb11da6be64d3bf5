/*
 * Builds the desktop backends for pcmanfm-qt (LXQt) and pcmanfm (LXDE), which differ only in name,
 * program and the table from scaling names to wallpaper modes. Both options and setImage need a
 * non-empty display variable in the stored environment and the program on its search path.
 * setImage then runs the program once with --set-wallpaper, plus --wallpaper-mode when the scaling
 * option is in the table, and lets ranWell judge the run.
 */
#include "platform/workspace/backend_pcmanfm.h"

#include "platform/workspace/backend_command.h"

namespace veloran::workspace {
namespace {

// True when DISPLAY or WAYLAND_DISPLAY is set in the given environment, not the process's own. A
// variable set to an empty string counts as absent.
bool hasDisplay(const Environment& environment)
{
    for (const char* key : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (auto found = environment.find(key); found != environment.end() && !found->second.empty())
            return true;
    return false;
}

} // namespace

std::shared_ptr<PcmanfmBackend> PcmanfmBackend::lxqt(const Environment& environment)
{
    // For pcmanfm-qt both "zoom" and "spanned" become zoom, and "none" becomes color.
    return std::make_shared<PcmanfmBackend>("lxqt", "pcmanfm-qt",
                                            std::map<std::string, std::string>{{"none", "color"},
                                                                               {"wallpaper", "tile"},
                                                                               {"centered", "center"},
                                                                               {"scaled", "fit"},
                                                                               {"stretched", "stretch"},
                                                                               {"zoom", "zoom"},
                                                                               {"spanned", "zoom"}},
                                            environment);
}

std::shared_ptr<PcmanfmBackend> PcmanfmBackend::lxde(const Environment& environment)
{
    // Unlike the LXQt table, "zoom" becomes crop and "spanned" becomes screen.
    return std::make_shared<PcmanfmBackend>("lxde", "pcmanfm",
                                            std::map<std::string, std::string>{{"none", "color"},
                                                                               {"wallpaper", "tile"},
                                                                               {"centered", "center"},
                                                                               {"scaled", "fit"},
                                                                               {"stretched", "stretch"},
                                                                               {"zoom", "crop"},
                                                                               {"spanned", "screen"}},
                                            environment);
}

PcmanfmBackend::PcmanfmBackend(std::string name, std::string tool, std::map<std::string, std::string> modes,
                               Environment environment)
    : m_name(std::move(name)), m_tool(std::move(tool)), m_modes(std::move(modes)), m_environment(std::move(environment))
{
}

std::optional<DesktopImageOptions> PcmanfmBackend::options(const Screen&)
{
    // Usable only with both a display and the program. The returned map is always empty because
    // pcmanfm's current mode is never read.
    if (!hasDisplay(m_environment) || !findProgram(m_tool, m_environment))
        return std::nullopt;
    return DesktopImageOptions{};
}

bool PcmanfmBackend::setImage(const std::string& file, const Screen&, const DesktopImageOptions& options,
                              std::string* error)
{
    auto tool = findProgram(m_tool, m_environment);
    // The program is looked up first so the error names what is missing: "no display" is reported
    // only when the program was found.
    if (!tool || !hasDisplay(m_environment)) {
        if (error)
            *error = tool ? "no display" : m_tool + " not found";
        return false;
    }
    std::vector<std::string> argv{*tool, "--set-wallpaper", file};
    // No scaling option, or a scaling name not in the table, adds no --wallpaper-mode argument at
    // all.
    if (auto scaling = options.find(kScalingOption); scaling != options.end())
        if (auto mode = m_modes.find(scaling->second); mode != m_modes.end())
            argv.push_back("--wallpaper-mode=" + mode->second);
    // ranWell judges the run and fills error, given the bare tool name for its text.
    auto run = runCommand(argv, m_environment);
    return ranWell(run, m_tool, error);
}

} // namespace veloran::workspace
