/*
 * Chooses a desktop picture while offline. applyCachedWallpaper reads RealSavLS names as HHMM
 * numbers and compares them with the UTC clock 80 minutes back, else falls to
 * applyPresetWallpaper, which picks the nearest bundled <HHMM>Zun picture for the clock 90 minutes
 * back. Both send an event and hand the file to setPictureOfFirstScreen. The clock comes from
 * presentMoment, which tests replace through setPresentMomentSource under g_clockMutex.
 */
#include "engine/fallback.h"

#include "engine/desktop.h"
#include "engine/events.h"
#include "engine/state.h"
#include "engine/store/archive_store.h"
#include "platform/foundation/bundle.h"

#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace veloran {
namespace {

std::mutex g_clockMutex;
// Empty means the system clock; set and read only under g_clockMutex.
std::function<std::chrono::system_clock::time_point()> g_presentMoment;

std::chrono::system_clock::time_point presentMoment()
{
    std::lock_guard lock(g_clockMutex);
    // The source is called with the mutex held, so it must not itself call setPresentMomentSource.
    return g_presentMoment ? g_presentMoment() : std::chrono::system_clock::now();
}

// The HHMM number of the present moment minus `minutes`, on the UTC clock
// (which needs no calendar care: it has no shifts).
int64_t clockReading(std::chrono::minutes minutes)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(presentMoment() - minutes);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // At 12:30 UTC with 80 minutes back, tm gives 11 and 10, so the text "1110" reads as 1110;
    // distances between such numbers count HHMM units, not minutes.
    return std::stoll(twoDigitText(tm.tm_hour) + twoDigitText(tm.tm_min));
}

struct Nearest {
    int64_t value = 0;
    // When no value lies closer than 2400, nearest returns value 0 with distance 2400.
    int64_t distance = 2400;
};

// Of equal distances the first in order wins.
Nearest nearest(const std::vector<int64_t>& values, int64_t target)
{
    Nearest best;
    for (int64_t v : values) {
        // Unsigned: a name like "-9223372036854775808.jpg" must not wrap
        // into a small distance.
        const uint64_t d = v > target ? uint64_t(v) - uint64_t(target) : uint64_t(target) - uint64_t(v);
        // The cast back to int64_t only happens for distances below 2400.
        if (d < uint64_t(best.distance))
            best = Nearest{v, int64_t(d)};
    }
    return best;
}

// A decimal integer as a whole text ("0220", "-5", "+7"), else nothing.
std::optional<int64_t> readInteger(const std::string& text)
{
    std::string_view digits = text;
    // "+0220" loses its plus and from_chars reads 220; "-5" keeps its minus for from_chars.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // One sign at most: "+-5" is no number.
    if (digits.empty() || digits.front() == '+' || (text.front() == '+' && digits.front() == '-') ||
        (digits.front() == '-' && digits.size() == 1))
        return std::nullopt;
    int64_t value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow and trailing text such as "12a" both give nothing.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string twoDigitText(int64_t n)
{
    const std::string s = std::to_string(n);
    if (s.size() == 1)
        return "0" + s;
    if (s.size() == 2)
        return s;
    return "00";
}

std::string fourDigitText(int64_t n)
{
    const std::string s = std::to_string(n);
    switch (s.size()) {
    case 1:
        return "000" + s;
    case 2:
        return "00" + s;
    case 3:
        return "0" + s;
    case 4:
        return s;
    default:
        return "0000";
    }
}

void applyCachedWallpaper()
{
    auto base = libraryBase();
    std::vector<int64_t> candidates;
    if (base) {
        for (const std::string& name : listFolder("RealSavLS", *base)) {
            if (name.find(".jpg") == std::string::npos)
                continue;
            // The last four characters are cut off as the extension, so "1100.jpg" gives 1100.
            if (auto value = readInteger(name.substr(0, name.size() - 4)))
                candidates.push_back(*value);
        }
    }
    if (candidates.empty()) {
        applyPresetWallpaper();
        return;
    }
    const Nearest best = nearest(candidates, clockReading(std::chrono::minutes(60 + 20)));
    if (best.distance <= 720) {
        applyPresetWallpaper();
        return;
    }
    auto options = mainScreenDesktopOptions();
    sendEvent("准备离线缓存壁纸");
    // base is set here, since candidates only fill when it is.
    setPictureOfFirstScreen(*base + "RealSavLS/" + fourDigitText(best.value) + ".jpg", options);
}

void applyPresetWallpaper()
{
    static const std::vector<int64_t> presets{0, 230, 540, 750, 1100, 1450, 1820, 2040};
    const Nearest best = nearest(presets, clockReading(std::chrono::minutes(60 + 20 + 10)));
    auto options = mainScreenDesktopOptions();
    sendEvent("准备预设壁纸");
    // The event is sent even when no picture can be set.
    if (workspace::screens().empty() || !options)
        return;
    // For 1100 the resource asked for is "1100Zun.jpg"; a missing resource sets nothing.
    if (auto path = foundation::Bundle::main().pathForResource(fourDigitText(best.value) + "Zun", "jpg"))
        setPictureOfFirstScreen(*path, options);
}

void offlineTick()
{
    if (online)
        return;
    sendEvent("离线状态");
    applyCachedWallpaper();
}

void setPresentMomentSource(std::function<std::chrono::system_clock::time_point()> source)
{
    std::lock_guard lock(g_clockMutex);
    g_presentMoment = std::move(source);
}

} // namespace veloran
