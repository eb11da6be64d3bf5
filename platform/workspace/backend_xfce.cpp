/*
 * Reads and sets the XFCE desktop picture through xfconf-query on the xfce4-desktop channel.
 * pictureProperties lists every property that ends in /last-image. propertiesOfScreen keeps those
 * of the monitor that shows the screen, matched by outputOfScreen among the monitor names taken
 * from the property paths. options reads the image-style beside the first of these. setImage
 * writes the style, when a known scaling is given, and then the picture into each property,
 * creating a workspace0 property when none exists yet.
 */
#include "platform/workspace/backend_xfce.h"

#include "platform/workspace/backend_command.h"

#include <algorithm>

namespace veloran::workspace {
namespace {

const std::string kChannel = "xfce4-desktop";
const std::string kSuffix = "/last-image";

// xfdesktop's image-style values, in order.
constexpr const char* kStyles[] = {"none", "centered", "wallpaper", "stretched", "scaled", "zoom", "spanned"};

// Strips "/last-image", so ".../workspace0/last-image" gives ".../workspace0". It relies on its
// argument ending in that suffix, as every property from pictureProperties does.
std::string folderOf(const std::string& property)
{
    return property.substr(0, property.size() - kSuffix.size());
}

// "HDMI-1" of "/backdrop/screen0/monitorHDMI-1/workspace0/last-image".
std::string monitorOf(const std::string& property)
{
    const size_t start = property.find("/monitor");
    if (start == std::string::npos)
        return {};
    // 8 is the length of "/monitor". When no slash follows the name, find gives npos and substr
    // takes the rest of the string.
    const size_t name = start + 8;
    return property.substr(name, property.find('/', name) - name);
}

// The properties of the monitor that shows `screen`, every workspace's.
std::vector<std::string> propertiesOfScreen(const std::vector<std::string>& properties, const Screen& screen)
{
    // Each monitor name is listed once, in the order first seen, before the screen is matched.
    std::vector<std::string> monitors;
    for (const auto& property : properties)
        if (std::find(monitors.begin(), monitors.end(), monitorOf(property)) == monitors.end())
            monitors.push_back(monitorOf(property));
    auto monitor = outputOfScreen(monitors, screen);
    std::vector<std::string> chosen;
    // When no monitor matches, the list is empty, and the callers treat that as no stored picture.
    for (const auto& property : properties)
        if (monitor && monitorOf(property) == *monitor)
            chosen.push_back(property);
    return chosen;
}

} // namespace

std::optional<std::vector<std::string>> XfceBackend::pictureProperties(std::string* error) const
{
    auto tool = findProgram("xfconf-query", m_environment);
    if (!tool) {
        if (error)
            *error = "xfconf-query not found";
        return std::nullopt;
    }
    auto run = runCommand({*tool, "-c", kChannel, "-l"}, m_environment);
    if (!ranWell(run, "xfconf-query", error))
        return std::nullopt;
    std::vector<std::string> properties;
    size_t start = 0;
    // Splits the listing into lines; a last line without a newline is still kept.
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        start = end + 1;
        // A line counts only if it is absolute, longer than the suffix and ends in /last-image,
        // e.g. "/backdrop/screen0/monitorHDMI-1/workspace0/last-image".
        if (line.size() > kSuffix.size() && line[0] == '/' &&
            line.compare(line.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            properties.push_back(line);
    }
    return properties;
}

std::optional<DesktopImageOptions> XfceBackend::options(const Screen& screen)
{
    auto properties = pictureProperties(nullptr);
    if (!properties)
        return std::nullopt;
    *properties = propertiesOfScreen(*properties, screen);
    DesktopImageOptions options;
    // A screen with no stored picture still counts as usable, with empty options.
    if (properties->empty())
        return options;
    // pictureProperties succeeded only after finding this same program.
    auto tool = findProgram("xfconf-query", m_environment);
    auto run = runCommand({*tool, "-c", kChannel, "-p", folderOf(properties->front()) + "/image-style"}, m_environment);
    if (run.succeeded()) {
        std::string text = run.output.substr(0, run.output.find('\n'));
        // Only a single digit from 0 to 6 is read, as an index into kStyles, so "5" gives "zoom";
        // anything else leaves the scaling unset.
        if (text.size() == 1 && text[0] >= '0' && text[0] <= '6')
            options[kScalingOption] = kStyles[text[0] - '0'];
    }
    return options;
}

bool XfceBackend::setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                           std::string* error)
{
    auto properties = pictureProperties(error);
    if (!properties)
        return false;
    *properties = propertiesOfScreen(*properties, screen);
    auto tool = findProgram("xfconf-query", m_environment);
    std::vector<std::string> create;
    if (properties->empty()) {
        // xfdesktop has not stored a picture yet: start with the screen's
        // monitor on the first workspace.
        if (!isPlainOutputName(screen.name)) {
            if (error)
                *error = "xfdesktop keeps no picture to replace";
            return false;
        }
        properties->push_back("/backdrop/screen0/monitor" + screen.name + "/workspace0" + kSuffix);
        // -n with type string makes xfconf-query create the property, since it does not exist yet.
        create = {"-n", "-t", "string"};
    }
    std::optional<int> style;
    // For example, scaling "stretched" gives style 3; an unknown name leaves style empty, and
    // image-style is then not written.
    if (auto scaling = options.find(kScalingOption); scaling != options.end())
        for (int i = 0; i < int(std::size(kStyles)); ++i)
            if (scaling->second == kStyles[i])
                style = i;
    for (const auto& property : *properties) {
        if (style) {
            // -n -t int creates image-style if it is missing. The style is written before
            // last-image, and the first failing command stops the loop, leaving the properties
            // handled before it already changed.
            auto run = runCommand({*tool, "-c", kChannel, "-p", folderOf(property) + "/image-style", "-n", "-t", "int",
                                   "-s", std::to_string(*style)},
                                  m_environment);
            if (!ranWell(run, "xfconf-query", error))
                return false;
        }
        std::vector<std::string> argv{*tool, "-c", kChannel, "-p", property};
        argv.insert(argv.end(), create.begin(), create.end());
        argv.insert(argv.end(), {"-s", file});
        auto run = runCommand(argv, m_environment);
        if (!ranWell(run, "xfconf-query", error))
            return false;
    }
    return true;
}

} // namespace veloran::workspace
