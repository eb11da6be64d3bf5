/*
 * Declares the tile chain's entry point, the callbacks it wires together and the shared_ptr boxes
 * through which they pass state. Boxes are taken by const reference, so each callback copies the
 * pointer and all of them share one value.
 */
#pragma once

#include "platform/net/http_client.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace veloran {

using DateParts = std::map<std::string, std::string>;

// The boxes the chain's callbacks share: each lives as long as the last
// callback holding it.
template <typename T> using Box = std::shared_ptr<T>;
// Moves the value into a fresh shared object. makeBox<int64_t>(0) names the type, since the
// literal alone would deduce int.
template <typename T> Box<T> makeBox(T value)
{
    return std::make_shared<T>(std::move(value));
}

using TileURLs = Box<std::deque<std::string>>;
using TextBox = Box<std::string>;
using IndexBox = Box<int64_t>;
using FractionBox = Box<double>;
using FlagBox = Box<bool>;
using CountBox = Box<int64_t>;
// Held by the watchdogs without owning it: absent once the client let it go.
using RequestRef = std::weak_ptr<net::DownloadRequest>;

// Starts tile 0 of a cycle whose boxes startDownload has made.
void startFirstTile(const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
                    const DateParts& dateParts);
// Starts the request for the deque's front and a watchdog named url + numberText, where numberText
// is the tile's index as text.
void downloadNext(const std::string& url, const std::string& numberText, const TextBox& tileFolder,
                  const IndexBox& tileIndex, const TileURLs& tileURLs, const DateParts& dateParts);
net::DownloadDestination tileDestination(const TextBox& tileFolder, const IndexBox& tileIndex);
void recordProgress(const FractionBox& progress, const net::DownloadProgress& report);
// Both finish callbacks rebuild their watchdog name and hand over to the same continuation.
void tileFinished(bool succeeded, const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
                  const DateParts& dateParts, const std::string& url, const std::string& numberText);
void firstTileFinished(bool succeeded, const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
                       const DateParts& dateParts, const TextBox& watchdogName);
void tileWatchdog(const CountBox& retries, const std::string& url, const std::string& numberText,
                  const RequestRef& request, const FlagBox& watching, const FractionBox& progress,
                  const FractionBox& lastProgress);
void firstTileWatchdog(const CountBox& retries, const TextBox& watchdogName, const RequestRef& request,
                       const FlagBox& watching, const FractionBox& progress, const FractionBox& lastProgress);
// Counts a resume, resumes the request if it still exists and re-arms the watchdog.
void watchdogResume(const CountBox& retries, const RequestRef& request, const FlagBox& watching);

} // namespace veloran
