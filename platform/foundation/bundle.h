#pragma once

#include <optional>
#include <string>

namespace veloran::foundation {

// An application bundle: <name>.app/Contents/{Info.plist,MacOS,Resources}.
class Bundle {
public:
    // The bundle of the running program, found from /proc/self/exe.
    static const Bundle& main();
    // For tests, whose executables live outside any bundle.
    static void setMainForTesting(const std::string& bundlePath);
    // Absent when `path` holds no readable Contents/Info.plist.
    static std::optional<Bundle> atPath(const std::string& path);

    const std::string& bundlePath() const { return m_path; }
    std::string resourcePath() const { return m_path + "/Contents/Resources"; }
    std::string executablePath() const { return m_path + "/Contents/MacOS/" + executableName(); }
    // A resource file by name and type ("BK", "jpg"); absent when missing.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

    std::string identifier() const { return infoString("CFBundleIdentifier"); }
    std::string executableName() const { return infoString("CFBundleExecutable"); }
    std::string shortVersion() const { return infoString("CFBundleShortVersionString"); }
    std::string version() const { return infoString("CFBundleVersion"); }
    // A text value of Info.plist; empty when missing or not a text.
    std::string infoString(const std::string& key) const;

private:
    std::string m_path;
    std::string m_infoBytes;
};

// Finds the enclosing <name>.app folder of a file path; empty when none.
std::string enclosingBundlePath(const std::string& filePath);

} // namespace veloran::foundation
