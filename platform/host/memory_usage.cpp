/*
 * Reads the host's memory figures from /proc/meminfo and the zram devices' mm_stat files, or from
 * a reader installed for tests, and turns the kB totals into GiB. memoryUsage copies the installed
 * reader under g_mutex; without one it reads both sources and hands them to parseMemInfo.
 * returnFreeMemory asks glibc to trim its free heap.
 */
#include "platform/host/memory_usage.h"

#include "platform/foundation/files.h"

#include <cstdint>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <mutex>
#include <sstream>

namespace veloran::host {
namespace {

// Guards g_reader; memoryUsage and setMemoryUsageReader both take it.
std::mutex g_mutex;
std::function<MemoryUsage()> g_reader;

} // namespace

MemoryUsage parseMemInfo(const std::string& text, uint64_t zramBytes)
{
    // Key to kB value, e.g. "MemFree:  2048 kB" stores MemFree=2048; a repeated key keeps the last
    // line's value.
    std::map<std::string, uint64_t> kb;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream value(line.substr(colon + 1));
        uint64_t n = 0;
        // Lines whose text after the colon does not start with a number are skipped.
        if (value >> n)
            kb[line.substr(0, colon)] = n;
    }
    auto get = [&kb](const char* key) {
        auto it = kb.find(key);
        return it == kb.end() ? uint64_t(0) : it->second;
    };
    const uint64_t free = get("MemFree");
    const uint64_t active = get("Active");
    const uint64_t inactive = get("Inactive");
    const uint64_t wired = get("Unevictable") + get("SUnreclaim") + get("KernelStack") + get("PageTables");
    // zram is counted in bytes, so it is turned into kB first; any remainder below 1 kB is
    // dropped.
    const uint64_t compressed = get("Zswap") + zramBytes / 1024;
    // The total is summed before the conversion.
    const uint64_t total = active + inactive + wired + compressed + free;
    // kB to GiB: 1048576 kB gives 1048576 * 1024 / 2^30 = 1.0.
    auto gib = [](uint64_t k) { return static_cast<double>(k) * 1024.0 / (1ull << 30); };
    return MemoryUsage{gib(free), gib(active), gib(inactive), gib(wired), gib(compressed), gib(total)};
}

uint64_t zramBytesInUse(const std::string& blockFolder)
{
    uint64_t bytes = 0;
    std::error_code error;
    // With the error_code form, a missing or unreadable folder yields no entries, so the result is
    // 0.
    for (const auto& entry : std::filesystem::directory_iterator(blockFolder, error)) {
        if (!entry.path().filename().string().starts_with("zram"))
            continue;
        // mm_stat: orig_data_size compr_data_size mem_used_total ...
        std::istringstream fields(foundation::readFile(entry.path().string() + "/mm_stat", 4096).value_or(""));
        uint64_t original = 0, compressed = 0, used = 0;
        // Only the third field is used; a missing or short mm_stat fails the extraction and adds
        // nothing.
        if (fields >> original >> compressed >> used)
            bytes += used;
    }
    return bytes;
}

MemoryUsage memoryUsage()
{
    std::function<MemoryUsage()> reader;
    {
        std::lock_guard lock(g_mutex);
        // The reader is copied out so that it runs without the lock held.
        reader = g_reader;
    }
    if (reader)
        return reader();
    return parseMemInfo(foundation::readFile("/proc/meminfo", 1 << 20).value_or(""), zramBytesInUse("/sys/block"));
}

void setMemoryUsageReader(std::function<MemoryUsage()> reader)
{
    std::lock_guard lock(g_mutex);
    g_reader = std::move(reader);
}

void returnFreeMemory()
{
    ::malloc_trim(0);
}

} // namespace veloran::host
