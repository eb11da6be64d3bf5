#pragma once

#include "platform/workspace/session_backends.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veloran::workspace {

// How long a desktop tool may take before it counts as hung.
inline constexpr std::chrono::milliseconds kCommandTimeout{5000};

struct CommandResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // -1 when killed by a signal or never started
    std::string output; // stdout, capped
    std::string errors; // stderr, capped

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
    // A one-line reason for a failed run, for error texts.
    std::string describeFailure(const std::string& program) const;
};

// Whether the run succeeded; when not, sets `error` (if given) to its reason.
bool ranWell(const CommandResult& run, const std::string& program, std::string* error);

// The executable file `name` found on the PATH of `environment`; absent when
// there is none. A name with a "/" is never looked up.
std::optional<std::string> findProgram(const std::string& name, const Environment& environment);

// Runs argv[0] (a path, see findProgram) with the arguments as given, no
// shell, stdin from /dev/null, the environment as its whole environment, in
// a process group of its own. Past `timeout` the group is killed. Needs no
// event loop; callable from any thread.
CommandResult runCommand(const std::vector<std::string>& argv, const Environment& environment,
                         std::chrono::milliseconds timeout = kCommandTimeout);

} // namespace veloran::workspace
