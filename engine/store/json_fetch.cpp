/*
 * Wraps the shared client's GET so that a parsed document reaches its handler only after a
 * successful fetch.
 */
#include "engine/store/json_fetch.h"
#include "platform/foundation/trace.h"
#include "platform/net/http_client.h"

namespace veloran {

void getJSON(const std::string& address, std::function<void(const json::Value&)> handler,
             const net::RequestLimits& limits)
{
    // An address that is no HTTP URL is dropped with no trace and no callback.
    if (!net::isHttpURL(address))
        return;
    net::HttpClient::shared().get(
        address,
        [address, handler = std::move(handler)](const net::HttpResponse& response) {
            // A failure is traced with its address and stops here; the handler never sees it.
            if (!response.succeeded()) {
                // The index is the only document fetched; a moved service
                // shows here first.
                foundation::trace("not fetched: " + address + ": " + response.error->message);
                return;
            }
            handler(json::Value::parse(response.body));
        },
        nullptr, limits);
}

} // namespace veloran
