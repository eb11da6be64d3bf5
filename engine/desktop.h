#pragma once

#include "platform/workspace/desktop_picture.h"

#include <optional>
#include <string>

namespace veloran {

// The main screen's current desktop-picture options; absent without a main
// screen or when the desktop gives none.
std::optional<workspace::DesktopImageOptions> mainScreenDesktopOptions();

// Sets `file` as the picture of the first screen with `options`, when there
// is a screen and there are options; false when there was none of either or
// the desktop refused the picture (then with a trace line).
bool setPictureOfFirstScreen(const std::string& file, const std::optional<workspace::DesktopImageOptions>& options);

} // namespace veloran
