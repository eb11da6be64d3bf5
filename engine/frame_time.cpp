/*
 * True only for exactly four ASCII digits: "0220" passes, "220" and "02a0" fail.
 */
#include "engine/frame_time.h"

namespace veloran {

bool isFrameTime(const std::string& frameTime)
{
    if (frameTime.size() != 4)
        return false;
    for (char c : frameTime)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace veloran
