#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace veloran::test {

// The id of a process that has ended: a child that exited at once and has
// been reaped.
pid_t endedProcessId();

// A file laid out for a clean-up, and whether the clean-up must remove it.
struct Leftover {
    std::string path;
    bool removed;
};

// Writes each file, with its missing folders; false when one cannot be.
bool plantLeftovers(const std::vector<Leftover>& files);
// Expects exactly the files marked removed to be gone.
void expectOnlyMarkedRemoved(const std::vector<Leftover>& files);

} // namespace veloran::test
