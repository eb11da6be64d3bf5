#pragma once

#include "platform/graphics/view.h"
#include "platform/host/memory_usage.h"

#include <memory>
#include <string>

namespace veloran {

// (wired + compressed) / total × 100.
double memoryPressure(const host::MemoryUsage& usage);
// Swift's text of a double: the shortest that reads back, with ".0" for a
// whole number ("55.0", "59.9").
std::string pressureText(double pressure);

// Lays the 64 tiles of PicRE out over BKs and queues renderFullDisk; main
// queue only. Before that, the memory guard: above 60 % pressure it waits
// 16 s on this thread and gives up when the pressure stays above 60 %.
void stitchTiles(const std::string& frameTime);

// Renders the holder view into RealSav/<frameTime>.jpg and hands on to
// selectScene; global queue.
void renderFullDisk(std::shared_ptr<graphics::View> holder, std::shared_ptr<graphics::View> canvas,
                    const std::string& frameTime);

} // namespace veloran
