#pragma once

#include "platform/workspace/desktop_picture.h"

#include <optional>
#include <vector>

namespace veloran::workspace {

// Replaces what screens() and mainScreen() report (absent `all`: back to the
// real screens). For tests of the callers.
void setScreensForTesting(std::optional<std::vector<Screen>> all, std::optional<Screen> main);

} // namespace veloran::workspace
