#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace veloran::workspace {

// Starts `executable` (an absolute path, run as is, no shell) detached from
// this process: in a session of its own, not our child (double fork), with
// standard input from /dev/null, standard output and error shared with ours
// (closed ones become /dev/null), no other inherited descriptor, default
// signal handling and our environment. Returns its process id once it runs
// the program; absent when it could not be started.
std::optional<pid_t> spawnDetached(const std::string& executable, const std::vector<std::string>& arguments = {});

// Launches the application bundle at `bundlePath`. When an application with
// the same bundle identifier already runs, no second copy starts: the running
// one is asked to activate (this process activates itself). True when the
// application runs afterwards: started, or found running.
bool launchApplication(const std::string& bundlePath);

} // namespace veloran::workspace
