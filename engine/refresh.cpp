/*
 * Turns the image service's date pieces into the stamp, frame time and 64 tile addresses of one
 * image, and decides whether to fetch it. startDownload checks the pieces, then compares the stamp
 * with two marks in the Library folder: SDPLast, written when a cycle starts, and SDPSCLast,
 * written once every tile has arrived. These marks, together with the busy and firstCheck flags,
 * decide whether the call only updates the status line or calls startCycle. startCycle sets busy,
 * records the start mark, empties PicRE and hands the addresses to the tile chain.
 */
#include "engine/refresh.h"

#include "engine/events.h"
#include "engine/state.h"
#include "engine/status.h"
#include "engine/store/archive_store.h"
#include "platform/foundation/files.h"
#include "platform/foundation/trace.h"

#include <QUrl>

#include <cstdlib>

namespace veloran {
namespace {

const char* const kPieceKeys[] = {"年", "月", "日", "时", "分", "秒"};
const char* const kDefaultTileServer = "https://himawari8-dl.nict.go.jp";
// The service's own folder of the tiles, on a server given without a path.
const char* const kServiceTilePath = "/himawari8/img/D531106";
// A year has four digits, the other pieces two; the service may drop a
// leading zero, never add digits.
constexpr size_t kMaxPieceLength = 4;

// An absent key yields a function-local static empty string, so the returned reference stays valid
// and an absent piece adds nothing.
const std::string& piece(const DateParts& dateParts, const char* key)
{
    static const std::string empty;
    auto it = dateParts.find(key);
    return it == dateParts.end() ? empty : it->second;
}

// A mark matches when its file exists and holds this text.
bool markMatches(const std::string& base, const std::string& name, const std::string& stamp)
{
    // Checked first so a missing mark counts as no match; a mark holding a bool or any other
    // non-string value also fails.
    if (!foundation::fileExists(base + name))
        return false;
    auto value = loadArchive(name, "", base);
    return value && std::holds_alternative<std::string>(*value) && std::get<std::string>(*value) == stamp;
}

void writeProgressStatus(const std::string& base, const std::string& stamp)
{
    writeStatus(markMatches(base, "SDPSCLast", stamp) ? "已显示最新图像" : "正在涓流卫星资源...");
}

std::string quotedList(const std::vector<std::string>& items)
{
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? ", \"" : "\"") + items[i] + "\"";
    return text + "]";
}

void startCycle(const DateParts& dateParts, const std::string& base)
{
    // Set first so that any startDownload call arriving while this cycle runs takes the busy
    // branch instead of starting a second cycle.
    busy = true;
    foundation::trace("检测通过");
    sendEvent("开始下载");
    saveArchive(true, "isBOX", "", base);
    writeStatus("正在涓流卫星资源...");
    // Base + "/SDP" + "Last" is the SDPLast file that markMatches reads; the save is queued, not
    // written at once.
    saveArchive(imageStamp(dateParts), "Last", "/SDP", base);
    std::vector<std::string> addresses = tileAddresses(dateParts);
    foundation::trace(quotedList(addresses));
    // Earlier tiles are removed so stitching never picks up a stale n.png; the folder ends in "/"
    // because tile file names are appended to it directly.
    removeIfExists("PicRE", base);
    auto tileFolder = makeBox(base + "PicRE/");
    foundation::trace("开始下载");
    auto tileURLs = makeBox(std::deque<std::string>(addresses.begin(), addresses.end()));
    startFirstTile(tileURLs, makeBox<int64_t>(0), tileFolder, dateParts);
}

} // namespace

std::string imageStamp(const DateParts& dateParts)
{
    std::string stamp;
    for (const char* key : kPieceKeys)
        stamp += piece(dateParts, key);
    return stamp;
}

std::string frameTime(const DateParts& dateParts)
{
    return piece(dateParts, "时") + piece(dateParts, "分");
}

bool datePartsUsable(const DateParts& dateParts)
{
    for (const char* key : kPieceKeys) {
        auto it = dateParts.find(key);
        if (it == dateParts.end())
            return false;
        // Pieces go into URLs, file names and marks unchanged: only what a
        // real date can hold, so nothing can add a path segment, an escape
        // or a control, and nothing outgrows a mark.
        const std::string& text = it->second;
        if (text.empty() || text.size() > kMaxPieceLength)
            return false;
        for (char c : text) {
            // Example: "7" passes, "12345" fails on length, and "1a" or "-1" fail here.
            if (c < '0' || c > '9')
                return false;
        }
    }
    return true;
}

std::string tileRoot()
{
    const char* value = std::getenv("VELORAN_TILE_BASE");
    if (!value || !*value)
        return std::string(kDefaultTileServer) + kServiceTilePath;
    // Tile addresses are printed: a URL with a user name or password is
    // refused rather than traced.
    const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty()) {
        foundation::traceOnChange("tile base", "VELORAN_TILE_BASE is not an http or https URL without query, "
                                               "fragment or user name: the image service's own tile server is used");
        return std::string(kDefaultTileServer) + kServiceTilePath;
    }
    foundation::traceOnChange("tile base", "");
    std::string text = value;
    // Trailing slashes are dropped so the "/" that tileAddresses adds is not doubled. A path made
    // only of slashes, such as "/", then leaves scheme and host, and the service folder is
    // appended.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    // Scheme and host alone stand for the service's own folder.
    if (url.path().isEmpty() || url.path().count(QLatin1Char('/')) == url.path().size())
        text += kServiceTilePath;
    return text;
}

std::vector<std::string> tileAddresses(const DateParts& dateParts)
{
    const std::string prefix = tileRoot() + "/" + std::to_string(tileLevel) + "d/550/" + piece(dateParts, "年") + "/" +
                               piece(dateParts, "月") + "/" + piece(dateParts, "日") + "/" + piece(dateParts, "时") +
                               piece(dateParts, "分") + piece(dateParts, "秒") + "_";
    std::vector<std::string> addresses;
    // a is the outer loop, so address n = a*8 + b ends in "a_b.png": index 7 is "0_7.png" and
    // index 8 is "1_0.png". The chain stores address n as n.png.
    for (int64_t a = 0; a < tileLevel; ++a)
        for (int64_t b = 0; b < tileLevel; ++b)
            addresses.push_back(prefix + std::to_string(a) + "_" + std::to_string(b) + ".png");
    return addresses;
}

void startDownload(const DateParts& dateParts)
{
    foundation::trace(foundation::currentDateText());
    foundation::trace("尝试下载");
    if (!datePartsUsable(dateParts))
        return;
    auto library = libraryBase();
    if (!library)
        return;
    const std::string& base = *library;
    const std::string stamp = imageStamp(dateParts);

    // While a cycle runs, only a call whose stamp equals SDPLast refreshes the status line; any
    // other stamp is ignored.
    if (busy) {
        if (markMatches(base, "SDPLast", stamp))
            writeProgressStatus(base, stamp);
        return;
    }
    foundation::trace(foundation::currentDateText());
    foundation::trace("开始载入");
    // After the first check, the start mark alone decides, so an image whose cycle has already
    // started is not started again.
    if (!firstCheck) {
        if (markMatches(base, "SDPLast", stamp)) {
            writeProgressStatus(base, stamp);
            return;
        }
        startCycle(dateParts, base);
        return;
    }
    // On the first check, the finished mark decides. An image already fully fetched is not fetched
    // again, and firstCheck then stays true for the next call.
    if (markMatches(base, "SDPSCLast", stamp)) {
        writeStatus("已显示最新图像");
        foundation::trace("检测存在");
        return;
    }
    firstCheck = false;
    removeIfExists("SDPLast", base);
    startCycle(dateParts, base);
}

} // namespace veloran
