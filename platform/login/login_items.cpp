/*
 * Turns a login item on or off by writing or removing an XDG autostart desktop entry for a helper
 * bundle inside the main bundle. setLoginItemEnabled first builds the entry path from a checked
 * identifier. enable then finds the helper, writes the entry atomically and starts the helper
 * unless one runs. disable removes the entry and terminates running copies. Text put into the
 * entry must pass isEntryText and is escaped for the desktop entry format.
 */
#include "platform/login/login_items.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/workspace/launch.h"
#include "platform/workspace/running_apps.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace veloran::login {
namespace {

// Reverse-DNS names only: nothing that could step out of the autostart folder.
bool isPlainIdentifier(const std::string& identifier)
{
    // A leading dot rules out ".", ".." and hidden names. '/' is not in the allowed set, so the
    // name stays one path component.
    if (identifier.empty() || identifier.front() == '.' || identifier.size() > 255)
        return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

std::string configHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME or HOME is used; otherwise the password database's home
    // folder. When there is none the result is empty, and autostartEntryPath then gives nothing.
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    std::string homePath = home && home[0] == '/' ? home : "";
    if (homePath.empty()) {
        if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            homePath = entry->pw_dir;
    }
    return homePath.empty() ? std::string() : homePath + "/.config";
}

std::optional<foundation::Bundle> findHelper(const std::string& identifier)
{
    std::string folder = foundation::Bundle::main().bundlePath() + "/Contents/Library/LoginItems";
    auto names = foundation::listDirectory(folder);
    if (foundation::Bundle::main().bundlePath().empty() || !names)
        return std::nullopt;
    // Sorted so that when several helpers share an identifier, the same one, first by name, always
    // wins.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        auto bundle = foundation::Bundle::atPath(folder + "/" + name);
        if (bundle && bundle->identifier() == identifier)
            return bundle;
    }
    return std::nullopt;
}

// Fits a desktop entry, a UTF-8 text of single lines.
bool isEntryText(const std::string& text)
{
    // Invalid UTF-8 is replaced during the conversion to QString, so the round trip no longer
    // matches.
    if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString() != text)
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        // Any control character, newline included, would break the entry's one-line value.
        return u < 0x20 || u == 0x7f;
    });
}

// A value of type string: the backslash is its escape character.
std::string escapeValue(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

bool enable(const std::string& identifier, const std::string& entryPath)
{
    auto helper = findHelper(identifier);
    if (!helper)
        return false;
    const std::string name = helper->executableName();
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::string executable = std::filesystem::absolute(helper->executablePath()).lexically_normal().string();
    auto exec = execArgument(executable);
    if (!exec)
        return false;
    std::string title = helper->infoString("CFBundleName");
    if (title.empty() || !isEntryText(title))
        title = name;
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" +
                        escapeValue(title) +
                        "\n"
                        "Exec=" +
                        *exec + "\n";
    if (!foundation::createDirectory(std::filesystem::path(entryPath).parent_path().string()) ||
        !foundation::writeFileAtomically(entryPath, entry))
        return false;
    // A helper that already runs is not started a second time.
    if (!workspace::runningApplicationsWithIdentifier(identifier).empty())
        return true;
    return workspace::spawnDetached(executable).has_value();
}

bool disable(const std::string& identifier, const std::string& entryPath)
{
    // A missing entry counts as removed.
    bool ok = ::unlink(entryPath.c_str()) == 0 || errno == ENOENT;
    for (const auto& app : workspace::runningApplicationsWithIdentifier(identifier))
        ok = workspace::terminateApplication(app) && ok;
    return ok;
}

} // namespace

std::optional<std::string> autostartEntryPath(const std::string& identifier)
{
    std::string config = configHome();
    if (!isPlainIdentifier(identifier) || config.empty())
        return std::nullopt;
    return config + "/autostart/" + identifier + ".desktop";
}

std::optional<std::string> execArgument(const std::string& path)
{
    if (!isEntryText(path))
        return std::nullopt;
    std::string quoted = "\"";
    // Example: a"b becomes "a\\"b", a\b becomes "a\\\\b" and 50% becomes "50%%".
    for (char c : path) {
        // Inside double quotes these four take a backslash; then the value's
        // own escaping doubles every backslash; '%' starts a field code.
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

bool setLoginItemEnabled(const std::string& identifier, bool enabled)
{
    auto entryPath = autostartEntryPath(identifier);
    if (!entryPath)
        return false;
    return enabled ? enable(identifier, *entryPath) : disable(identifier, *entryPath);
}

} // namespace veloran::login
