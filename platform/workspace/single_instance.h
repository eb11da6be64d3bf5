#pragma once

#include <functional>
#include <optional>
#include <string>

namespace veloran::workspace {

enum class InstanceClaim {
    // This process is the instance (also when no slot could be set up, so
    // that a broken runtime folder never keeps the program from starting).
    Primary,
    // Another instance runs and has taken the request to activate.
    ActivatedRunning,
    // Another instance holds the slot but did not answer.
    RunningNotAnswering,
};

// Makes this process the one instance of `identifier` for this user and
// session, or asks the instance that runs to activate. The slot is a lock
// and a local socket in $XDG_RUNTIME_DIR (else a private 0700 folder in the
// temporary folder). Call on the main thread once the QCoreApplication exists.
InstanceClaim claimSingleInstance(const std::string& identifier);

// Asks the running instance of `identifier` to activate; false when none took
// the request.
bool requestActivation(const std::string& identifier);

// Called on the main thread whenever this instance is asked to activate, after
// its key window has been brought to the front; `hasVisibleWindows` tells
// whether a window was showing (minimized ones do not count).
using ReopenHandler = std::function<void(bool hasVisibleWindows)>;
void setReopenHandler(ReopenHandler handler);

// Activates this process: later, on the main queue, brings its key window to
// the front and calls the reopen handler.
void activateThisInstance();

// The socket that the instance of `identifier` listens on; absent when no
// private runtime folder is available.
std::optional<std::string> instanceSocketPath(const std::string& identifier);

} // namespace veloran::workspace
