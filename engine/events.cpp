#include "engine/events.h"

#include "platform/analytics/analytics.h"

#include <mutex>

namespace veloran {
namespace {
// A short memory of what was sent, for tests; bounded so months of running
// never grow it.
constexpr size_t kRemembered = 256;
std::mutex g_mutex;
std::vector<std::string> g_sent;
} // namespace

void sendEvent(const std::string& name)
{
    analytics::event(name);
    std::lock_guard lock(g_mutex);
    if (g_sent.size() == kRemembered)
        g_sent.erase(g_sent.begin());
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
