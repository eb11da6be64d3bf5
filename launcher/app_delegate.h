#pragma once

#include <string>
#include <string_view>

namespace veloran::launcher {

// Veloran's bundle identifier; only an exact match counts as Veloran running.
inline constexpr std::string_view mainBundleIdentifier = "Com.Pondrake.Tessmor";
// Quillet's bundle lies at <Veloran>/Contents/Library/LoginItems/<Quillet>.
inline constexpr int helperNestingDepth = 4;

// Quillet's application delegate: at launch, starts Veloran unless it runs.
class AppDelegate {
public:
    AppDelegate() = default;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
};

// `path` without its last component, the way a path string loses it: trailing
// "/" ignored, "/" for a top-level name, empty for a bare name.
std::string deletingLastPathComponent(const std::string& path);

} // namespace veloran::launcher
