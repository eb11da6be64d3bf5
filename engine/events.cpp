#include "engine/events.h"

#include <mutex>

namespace veloran {
namespace {
std::mutex g_mutex;
std::vector<std::string> g_sent;
} // namespace

void sendEvent(const std::string& name)
{
    std::lock_guard lock(g_mutex);
    g_sent.push_back(name);
}

std::vector<std::string> sentEvents()
{
    std::lock_guard lock(g_mutex);
    return g_sent;
}

void clearSentEvents()
{
    std::lock_guard lock(g_mutex);
    g_sent.clear();
}

} // namespace veloran
