#pragma once

#include <cstdint>

namespace veloran {

// Process-wide state of the refresh cycle, touched only on the main queue.
extern bool busy;               // a download, stitching and wallpaper cycle runs
extern bool firstCheck;         // no cycle has started in this process yet
extern const int64_t tileLevel; // tiles per side of the full disk (8)
extern bool online;             // the network is taken as reachable; owned by the shell

// The memory a cycle's pictures used goes back to the system; at the end of
// every cycle that got as far as rendering.
void releaseCycleMemory();

} // namespace veloran
