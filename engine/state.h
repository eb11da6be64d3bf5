#pragma once

#include <cstdint>

namespace veloran {

// Process-wide state of the refresh cycle, touched only on the main queue.
extern bool busy;               // a download, stitching and wallpaper cycle runs
extern bool firstCheck;         // no cycle has started in this process yet
extern const int64_t tileLevel; // tiles per side of the full disk (8)
extern bool online;             // the network is taken as reachable; owned by the shell

// Ends a cycle that got as far as rendering: `busy` false, and the memory
// its pictures used goes back to the system.
void endRenderedCycle();

} // namespace veloran
