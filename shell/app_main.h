#pragma once

namespace veloran::shell {

// Runs the program: one instance per session, the application with its
// delegate, the storyboard "Main" and the main loop. Returns the exit status.
int runApplication(int argc, char** argv);

} // namespace veloran::shell
