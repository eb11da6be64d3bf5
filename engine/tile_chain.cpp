/*
 * Downloads an image's tiles strictly one after another; when the last one arrives, it records the
 * finished mark and starts stitching. startFirstTile and downloadNext each issue one request
 * through requestTile and schedule a watchdog on the main queue. The request's answer passes
 * through firstTileFinished or tileFinished into afterTile, which ends the cycle, starts the next
 * address in the shared deque or finishes up. The callbacks share state only through boxes: the
 * deque, the tile index that names files, the progress fractions, and the watchdog's flag and
 * retry count.
 */
#include "engine/tile_chain.h"

#include "engine/refresh.h"
#include "engine/state.h"
#include "engine/stitch.h"
#include "engine/store/archive_store.h"
#include "engine/timers/timer_registry.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/trace.h"

namespace veloran {
namespace {

// At each watchdog pass, the completed fraction must have grown by kStallFraction since the last
// accepted reading. Otherwise the request is suspended and resumed kResumeDelay seconds later, at
// most kMaxResumes times.
constexpr double kWatchdogInterval = 12.0;
constexpr double kResumeDelay = 2.0;
constexpr int64_t kMaxResumes = 6;
constexpr double kStallFraction = 0.1;

// Makes one tile's request; the answer handler gets only success or failure.
// An error status is a failure: an error page is no tile, and a service that
// publishes its index before its tiles would otherwise give a black Earth.
RequestRef requestTile(const std::string& url, const TextBox& tileFolder, const IndexBox& tileIndex,
                       const FractionBox& progress, std::function<void(bool)> answered)
{
    // The destination is computed from the index box when the client asks for it, so a tile
    // answered while the index is n lands in n.png.
    return net::HttpClient::shared().download(
        url, [tileFolder, tileIndex](const std::string&, long) { return tileDestination(tileFolder, tileIndex); },
        [progress](const net::DownloadProgress& report) { recordProgress(progress, report); },
        [url, answered = std::move(answered)](const net::HttpResponse& answer) {
            const bool stored = answer.succeeded() && answer.statusCode >= 200 && answer.statusCode <= 299;
            // Only the watchdog cancels a tile, and it says why itself.
            if (!stored && !(answer.error && answer.error->kind == net::HttpErrorKind::cancelled))
                foundation::trace(
                    "tile not downloaded: " + url + ": " +
                    (answer.error ? answer.error->message : "status " + std::to_string(answer.statusCode)));
            answered(stored);
        });
}

// The watchdog tick shared by tile 0 and the others; only the name and
// whether an abort clears `online` differ.
void watchdogTick(const CountBox& retries, const std::string& url, const std::string& watchdogName,
                  bool abortClearsOnline, const RequestRef& request, const FlagBox& watching,
                  const FractionBox& progress, const FractionBox& lastProgress)
{
    // Reached on the pass after the sixth resume. The timer group and the request are cancelled
    // and busy is cleared; online is cleared only for tiles after the first, because
    // firstTileWatchdog passes false.
    if (*retries == kMaxResumes) {
        timerRegistry().cancelTimerGroup(watchdogName);
        if (auto live = request.lock()) {
            foundation::trace("tile not downloaded: " + url + ": given up after " + std::to_string(kMaxResumes) +
                              " stalls");
            live->cancel();
        }
        busy = false;
        if (abortClearsOnline)
            online = false;
    }
    // While the request is suspended and awaiting its resume, passes do nothing.
    if (!*watching)
        return;
    // Example: progress 0.35 against a last reading of 0.30 grows by 0.05, less than 0.1. The
    // request is therefore suspended, and one resume is scheduled under the watchdog name plus
    // "add".
    if (*progress - *lastProgress < kStallFraction) {
        if (auto live = request.lock())
            live->suspend();
        *watching = false;
        timerRegistry().scheduleAfterInterval(
            watchdogName + "add", dispatch::mainQueue(), false,
            [retries, request, watching] { watchdogResume(retries, request, watching); }, kResumeDelay);
        return;
    }
    *lastProgress = *progress;
}

void afterTile(bool succeeded, const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
               const DateParts& dateParts, const std::string& watchdogName)
{
    // A failed tile ends the whole cycle: it is not retried, and the remaining addresses are not
    // fetched.
    if (!succeeded) {
        busy = false;
        online = false;
        // A watchdog left running would later clear `busy` in the middle of
        // a newer cycle and let two cycles run at once.
        timerRegistry().cancelTimerGroup(watchdogName);
        return;
    }
    // The answered address leaves the front, so the new front is the next tile; the index advances
    // first so that tile is stored under the next number.
    tileURLs->pop_front();
    if (!tileURLs->empty()) {
        *tileIndex += 1;
        downloadNext(tileURLs->front(), std::to_string(*tileIndex), tileFolder, tileIndex, tileURLs, dateParts);
        // The old watchdog is cancelled after the new one is scheduled; their names differ, so the
        // new one survives.
        timerRegistry().cancelTimerGroup(watchdogName);
        return;
    }
    // Every tile arrived: the service is reachable, whatever an earlier
    // failed tile said, so the offline fallback must not replace this image.
    online = true;
    // Without a Library folder the marks have nowhere to go.
    const auto base = libraryBase();
    // Base + "/SDPSC" + "Last" is the SDPSCLast mark that startDownload compares against.
    if (base)
        saveArchive(imageStamp(dateParts), "Last", "/SDPSC", *base);
    // stitchTiles only queues the render, so isBOX is queued as false as soon as it returns,
    // whether or not stitching went ahead.
    stitchTiles(frameTime(dateParts));
    if (base)
        saveArchive(false, "isBOX", "", *base);
    timerRegistry().cancelTimerGroup(watchdogName);
}

} // namespace

void startFirstTile(const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
                    const DateParts& dateParts)
{
    *tileIndex = 0;
    auto progress = makeBox(0.0);
    auto lastProgress = makeBox(0.0);
    // The box starts empty and is filled after the request exists. The answer callback reads it
    // only when it runs, and then finds the name.
    auto watchdogName = makeBox(std::string());
    const std::string url = tileURLs->front();
    RequestRef request = requestTile(
        url, tileFolder, tileIndex, progress, [tileURLs, tileIndex, tileFolder, dateParts, watchdogName](bool ok) {
            firstTileFinished(ok, tileURLs, tileIndex, tileFolder, dateParts, watchdogName);
        });
    *watchdogName = url + "AK";
    auto watching = makeBox(true);
    auto retries = makeBox<int64_t>(0);
    timerRegistry().scheduleAfterInterval(
        *watchdogName, dispatch::mainQueue(), true,
        [=] { firstTileWatchdog(retries, watchdogName, request, watching, progress, lastProgress); },
        kWatchdogInterval);
}

void downloadNext(const std::string& url, const std::string& numberText, const TextBox& tileFolder,
                  const IndexBox& tileIndex, const TileURLs& tileURLs, const DateParts& dateParts)
{
    auto progress = makeBox(0.0);
    auto lastProgress = makeBox(0.0);
    // url and numberText are kept so that tileFinished can rebuild this tile's watchdog name, url
    // + numberText.
    RequestRef request = requestTile(tileURLs->front(), tileFolder, tileIndex, progress, [=](bool ok) {
        tileFinished(ok, tileURLs, tileIndex, tileFolder, dateParts, url, numberText);
    });
    auto watching = makeBox(true);
    auto retries = makeBox<int64_t>(0);
    timerRegistry().scheduleAfterInterval(
        url + numberText, dispatch::mainQueue(), true,
        [=] { tileWatchdog(retries, url, numberText, request, watching, progress, lastProgress); }, kWatchdogInterval);
}

net::DownloadDestination tileDestination(const TextBox& tileFolder, const IndexBox& tileIndex)
{
    // Example: tile folder base + "PicRE/" and index 5 give base + "PicRE/5.png".
    return net::DownloadDestination{*tileFolder + std::to_string(*tileIndex) + ".png", true, true};
}

void recordProgress(const FractionBox& progress, const net::DownloadProgress& report)
{
    *progress = report.fractionCompleted();
}

void tileFinished(bool succeeded, const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
                  const DateParts& dateParts, const std::string& url, const std::string& numberText)
{
    afterTile(succeeded, tileURLs, tileIndex, tileFolder, dateParts, url + numberText);
}

void firstTileFinished(bool succeeded, const TileURLs& tileURLs, const IndexBox& tileIndex, const TextBox& tileFolder,
                       const DateParts& dateParts, const TextBox& watchdogName)
{
    afterTile(succeeded, tileURLs, tileIndex, tileFolder, dateParts, *watchdogName);
}

void tileWatchdog(const CountBox& retries, const std::string& url, const std::string& numberText,
                  const RequestRef& request, const FlagBox& watching, const FractionBox& progress,
                  const FractionBox& lastProgress)
{
    watchdogTick(retries, url, url + numberText, true, request, watching, progress, lastProgress);
}

void firstTileWatchdog(const CountBox& retries, const TextBox& watchdogName, const RequestRef& request,
                       const FlagBox& watching, const FractionBox& progress, const FractionBox& lastProgress)
{
    // Tile 0's watchdog is named after its address followed by "AK".
    const std::string& name = *watchdogName;
    // Strips the "AK" suffix to recover the address for the trace; a name shorter than two
    // characters is used whole.
    const std::string url = name.size() >= 2 ? name.substr(0, name.size() - 2) : name;
    watchdogTick(retries, url, name, false, request, watching, progress, lastProgress);
}

void watchdogResume(const CountBox& retries, const RequestRef& request, const FlagBox& watching)
{
    *retries += 1;
    if (auto live = request.lock())
        live->resume();
    *watching = true;
}

} // namespace veloran
