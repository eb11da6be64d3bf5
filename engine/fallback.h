#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace veloran {

// "05" for 5, "12" for 12, "00" for any other length of the decimal text.
std::string twoDigitText(int64_t n);
// "0230" for 230, "2040" for 2040, "0000" for any other length.
std::string fourDigitText(int64_t n);

// Main queue. Puts the cached wallpaper (RealSavLS) of the time of day on
// the desktop when even the nearest lies more than 720 away, else a preset.
void applyCachedWallpaper();
// Main queue. Puts the preset <HHMM>Zun nearest to the time of day on the
// desktop.
void applyPresetWallpaper();
// Main queue, the action of "离线检测": the cached or preset picture while
// the network counts as unreachable.
void offlineTick();

// Where "now" comes from (tests); an empty function restores the system
// clock.
void setPresentMomentSource(std::function<std::chrono::system_clock::time_point()> source);

} // namespace veloran
