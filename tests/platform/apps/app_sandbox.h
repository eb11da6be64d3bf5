#pragma once

#include "tests/support/temp_library.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veloran::test {

// Temporary XDG folders (XDG_RUNTIME_DIR too, so that running applications
// and instance slots stay among the test's own processes), a record file for
// the probe application, and cleanup: every process the test started, and
// everything they started in turn, is killed and reaped at the end (the test
// process becomes their reaper).
class AppSandbox {
public:
    AppSandbox();
    ~AppSandbox();
    AppSandbox(const AppSandbox&) = delete;
    AppSandbox& operator=(const AppSandbox&) = delete;

    const std::string& root() const { return m_library.root(); }
    std::string runtimeDir() const { return root() + "/run"; } // made by TempLibrary

    // Lays out <bundlePath>/Contents/{Info.plist,MacOS/<name>}, the program a
    // link or copy of `program`; no Info.plist when `identifier` is absent.
    // Returns the executable's path.
    static std::string makeBundle(const std::string& bundlePath, const std::optional<std::string>& identifier,
                                  const std::string& program, const std::string& name = "Probe");

    // Lines the probe application recorded, optionally only those that start
    // with `prefix`.
    std::vector<std::string> records(const std::string& prefix = "") const;

    // Polls `done` until it holds or `timeout` passes; returns `done()`.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    TempLibrary m_library;
};

// Paths of the built programs.
std::string probeProgram();
std::string builtVeloranBundle();
std::string builtQuilletBundle();

// The value of `key=` in a probe record line ("exe" runs to the end of the
// line); empty when missing.
std::string recordField(const std::string& line, const std::string& key);

} // namespace veloran::test
