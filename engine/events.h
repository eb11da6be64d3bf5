#pragma once

#include <string>
#include <vector>

namespace veloran {

// Sends a named usage event without properties. Callable from any thread.
void sendEvent(const std::string& name);

// The events sent so far in this process, in order (tests).
std::vector<std::string> sentEvents();
void clearSentEvents();

} // namespace veloran
