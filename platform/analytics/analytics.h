#pragma once

#include <string>
#include <vector>

namespace veloran::analytics {

enum class Service { analytics, crashReports };

// The application secret: the setting VELORAN_ANALYTICS_SECRET, or the
// compiled-in default.
std::string applicationSecret();

// Starts the service once per process; later calls do nothing. With
// crashReports, fatal signals leave a report that the next start adds to the
// spool. Never blocks: file work runs on a background queue.
void start(const std::string& secret, const std::vector<Service>& services);

// Records a named event without properties; from any thread. Dropped before
// start and when the analytics service was not asked for.
void event(const std::string& name);

// The spool of JSON lines under the Library folder ("Analytics/spool.jsonl").
// It keeps the newest lines within its size bound, and is sent, then emptied,
// only when VELORAN_ANALYTICS_URL names an http(s) endpoint.
std::string spoolPath();

} // namespace veloran::analytics
