/*
 * Defines the refresh cycle's shared flags and ends a rendered cycle by clearing busy before
 * releasing picture memory.
 */
#include "engine/state.h"

#include "platform/graphics/bitmap.h"
#include "platform/graphics/image.h"
#include "platform/host/memory_usage.h"

namespace veloran {

bool busy = false;
bool firstCheck = true;
const int64_t tileLevel = 8;
bool online = true;

void endRenderedCycle()
{
    busy = false;
    graphics::Image::forgetHandOver();
    graphics::keepSpareBitmaps(false);
    host::returnFreeMemory();
}

} // namespace veloran
