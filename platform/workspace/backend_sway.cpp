#include "platform/workspace/backend_sway.h"

#include "platform/workspace/backend_command.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace veloran::workspace {

bool isPlainSwayPath(const std::string& path)
{
    return !path.empty() && path[0] == '/' && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    });
}

std::optional<DesktopImageOptions> SwayBackend::options(const Screen&)
{
    auto tool = findProgram("swaymsg", m_environment);
    if (!tool)
        return std::nullopt;
    if (!runCommand({*tool, "-t", "get_version"}, m_environment).succeeded())
        return std::nullopt;
    return DesktopImageOptions{};
}

bool SwayBackend::setImage(const std::string& file, const Screen&, const DesktopImageOptions& options,
                           std::string* error)
{
    if (!isPlainSwayPath(file)) {
        if (error)
            *error = "sway cannot be given this path unchanged: " + file;
        return false;
    }
    auto tool = findProgram("swaymsg", m_environment);
    if (!tool) {
        if (error)
            *error = "swaymsg not found";
        return false;
    }
    static const std::map<std::string, std::string> modes{
        {"wallpaper", "tile"}, {"centered", "center"}, {"scaled", "fit"}, {"stretched", "stretch"}, {"zoom", "fill"},
    };
    std::string mode = "fill";
    if (auto scaling = options.find(kScalingOption); scaling != options.end())
        if (auto found = modes.find(scaling->second); found != modes.end())
            mode = found->second;
    auto run = runCommand({*tool, "output", "*", "bg", file, mode}, m_environment);
    return ranWell(run, "swaymsg", error);
}

} // namespace veloran::workspace
