#pragma once

#include <string>

namespace veloran::analytics {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that write
// the signal and a backtrace to `reportPath`, then hand the signal on to the
// handler that was there before (the default one ends the process).
void installCrashHandler(const std::string& reportPath);

} // namespace veloran::analytics
