/*
 * Writes trace lines to standard output under one lock; traceOnChange keeps the last line per
 * topic in a map and drops a repeat before it reaches trace.
 */
#include "platform/foundation/trace.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

namespace veloran::foundation {

void trace(std::string_view line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void traceOnChange(const std::string& topic, const std::string& line)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> said;
    {
        // This lock guards only the map and is released before trace takes its own lock, so the
        // two locks are never held together.
        std::lock_guard lock(mutex);
        std::string& last = said[topic];
        if (last == line)
            return;
        last = line;
    }
    if (!line.empty())
        trace(line);
}

std::string currentDateText()
{
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

} // namespace veloran::foundation
