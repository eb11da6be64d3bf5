#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace veloran::host {

// The host's memory in GiB (2^30 bytes), from /proc/meminfo (kB figures):
//   free        MemFree
//   active      Active
//   inactive    Inactive
//   wired       memory that cannot be paged out: Unevictable (mlocked and
//               other unevictable pages) + SUnreclaim (unreclaimable kernel
//               slab) + KernelStack + PageTables
//   compressed  memory that holds compressed pages: Zswap (the zswap pool;
//               0 without zswap) + the memory in use by zram devices
//               (mem_used_total of /sys/block/zram*/mm_stat)
//   total       active + inactive + wired + compressed + free (Linux has no
//               speculative pages)
struct MemoryUsage {
    double free = 0;
    double active = 0;
    double inactive = 0;
    double wired = 0;
    double compressed = 0;
    double total = 0;
};

// Figures from the text of /proc/meminfo and the bytes that zram devices
// use; missing lines count as 0.
MemoryUsage parseMemInfo(const std::string& text, uint64_t zramBytes = 0);

// The memory in use by the zram devices among the entries of `blockFolder`
// (/sys/block), in bytes; 0 without any.
uint64_t zramBytesInUse(const std::string& blockFolder);

// The current figures: from /proc/meminfo and /sys/block, or from the reader
// set below.
MemoryUsage memoryUsage();

// Hands the memory that the allocator keeps free, in every thread's arena,
// back to the system, so that a large piece of work leaves no resident
// memory behind.
void returnFreeMemory();

// Replaces where the figures come from (tests); an empty function restores
// /proc/meminfo.
void setMemoryUsageReader(std::function<MemoryUsage()> reader);

} // namespace veloran::host
