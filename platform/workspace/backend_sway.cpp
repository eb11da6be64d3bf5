#include "platform/workspace/backend_sway.h"

#include "platform/workspace/backend_command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <map>

namespace veloran::workspace {

// For example, "/home/u/pic-1.jpg" passes, while "/tmp/my pic.jpg" (a space) and "~/a.jpg" (not
// absolute) do not.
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

std::optional<std::string> SwayBackend::outputOf(const std::string& tool, const Screen& screen,
                                                 std::string* error) const
{
    auto run = runCommand({tool, "-t", "get_outputs", "-r"}, m_environment);
    if (!ranWell(run, "swaymsg", error))
        return std::nullopt;
    std::vector<std::string> outputs;
    // Output that is not a JSON array parses to an empty list, which ends in the "sway lists no
    // output" error.
    const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(run.output)).array();
    for (const QJsonValue& output : listed)
        if (output[QLatin1String("active")].toBool(true))
            outputs.push_back(output[QLatin1String("name")].toString().toStdString());
    auto output = outputOfScreen(outputs, screen);
    // The output name goes into the same sway command as the path, so it must pass
    // isPlainOutputName.
    if (!output || !isPlainOutputName(*output)) {
        if (error)
            *error = output ? "sway cannot be given this output name unchanged: " + *output : "sway lists no output";
        return std::nullopt;
    }
    return output;
}

bool SwayBackend::setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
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
    // "none" and "spanned" have no entry, so they fall back to fill, as does a missing scaling
    // option.
    static const std::map<std::string, std::string> modes{
        {"wallpaper", "tile"}, {"centered", "center"}, {"scaled", "fit"}, {"stretched", "stretch"}, {"zoom", "fill"},
    };
    std::string mode = "fill";
    if (auto scaling = options.find(kScalingOption); scaling != options.end())
        if (auto found = modes.find(scaling->second); found != modes.end())
            mode = found->second;
    // The output is looked up only after the path, program and mode checks; when the lookup fails
    // it has already filled error.
    auto output = outputOf(*tool, screen, error);
    if (!output)
        return false;
    auto run = runCommand({*tool, "output", *output, "bg", file, mode}, m_environment);
    return ranWell(run, "swaymsg", error);
}

} // namespace veloran::workspace
