#pragma once

#include "platform/json/json_value.h"
#include "platform/net/http_client.h"

#include <chrono>
#include <functional>
#include <string>

namespace veloran {

// What a fetched document may take: the index is a small JSON file, so its
// body is capped at 1 MiB, and a service that drips it must not hold the
// request open past a minute.
inline const net::RequestLimits kJSONFetchLimits{std::size_t(1) << 20, std::chrono::seconds(60)};

// Fetches one JSON document with a validated GET on the shared HTTP client.
// On success the handler runs once, on the main thread, with the document
// (null when the body is no JSON object or array). On any failure (an address
// that is no URL, no connection, a time-out, a status outside 200 to 299, a
// body over the cap, the deadline passed) nothing is called. Returns at once.
void getJSON(const std::string& address, std::function<void(const json::Value&)> handler,
             const net::RequestLimits& limits = kJSONFetchLimits);

} // namespace veloran
