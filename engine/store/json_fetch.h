#pragma once

#include "platform/json/json_value.h"

#include <functional>
#include <string>

namespace veloran {

// Fetches one JSON document with a validated GET on the shared HTTP client.
// On success the handler runs once, on the main thread, with the document
// (null when the body is no JSON object or array). On any failure (an address
// that is no URL, no connection, a time-out, a status outside 200 to 299)
// nothing is called. Returns at once.
void getJSON(const std::string& address, std::function<void(const json::Value&)> handler);

} // namespace veloran
