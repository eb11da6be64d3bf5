#pragma once

#include <string>

namespace veloran {

// A frame time comes from the image service and names files: only four ASCII
// digits ("0220") may go on.
bool isFrameTime(const std::string& frameTime);

} // namespace veloran
