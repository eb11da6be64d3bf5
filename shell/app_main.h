#pragma once

namespace veloran::shell {

// Runs the program: the application object, its main loop and everything
// driven from it. Returns the exit status.
int runApplication(int argc, char** argv);

} // namespace veloran::shell
