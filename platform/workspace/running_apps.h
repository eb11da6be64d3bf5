#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace veloran::workspace {

// A program that runs from an application bundle.
struct RunningApplication {
    pid_t processIdentifier = 0;
    std::string bundlePath;     // without a trailing "/"
    std::string executablePath; // as the kernel names it, " (deleted)" removed
    // From the bundle's Info.plist; absent when it names none.
    std::optional<std::string> bundleIdentifier;
};

// This user's processes whose executable lies in <bundle>/Contents/MacOS/,
// ordered by process id. Only processes of this session count: those that
// see the same XDG_RUNTIME_DIR (unset matches unset), the folder through
// which a running instance is reached and activated.
std::vector<RunningApplication> runningApplications();

// The running applications whose identifier equals `identifier` exactly.
std::vector<RunningApplication> runningApplicationsWithIdentifier(const std::string& identifier);

// Asks the application to quit (SIGTERM) and waits up to `grace` for it to
// end, then kills it. Does nothing when the process is gone or no longer runs
// that bundle. True when it no longer runs.
bool terminateApplication(const RunningApplication& app,
                          std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

} // namespace veloran::workspace
