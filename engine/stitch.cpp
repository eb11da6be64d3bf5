#include "engine/stitch.h"

#include "engine/events.h"
#include "engine/frame_time.h"
#include "engine/state.h"
#include "engine/status.h"
#include "engine/store/archive_store.h"
#include "engine/wallpaper.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/trace.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/jpeg.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace veloran {
namespace {

constexpr double kPressureLimit = 60.0;
constexpr double kTileSide = 550;

// The render objects of one cycle, emptied on the main queue.
struct RenderBox {
    std::shared_ptr<graphics::View> holder;
    std::shared_ptr<graphics::View> canvas;
    bool written = false;
};

void endCycle()
{
    busy = false;
}

// When all 64 tiles are opaque and whole, each is decoded straight into its
// square on the global queue's threads and BKs, which they hide, is never
// decoded. Otherwise (a missing, unreadable, translucent or odd-sized tile)
// the view tree is drawn as it stands, BKs showing where the tiles leave it.
QImage drawFullDisk(graphics::View& holder, graphics::View& canvas)
{
    const auto& subviews = canvas.subviews();
    if (canvas.frame() == holder.bounds() && subviews.size() > 1) {
        QImage bitmap = graphics::newBitmap(
            QSize(static_cast<int>(holder.bounds().width()), static_cast<int>(holder.bounds().height())),
            QImage::Format_RGB32);
        if (graphics::drawOpaqueMosaic({subviews.begin() + 1, subviews.end()}, bitmap))
            return bitmap;
    }
    return graphics::renderToBitmap(holder);
}

} // namespace

double memoryPressure(const host::MemoryUsage& usage)
{
    return (usage.wired + usage.compressed) / usage.total * 100;
}

std::string pressureText(double pressure)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, pressure);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eni") == std::string::npos)
        text += ".0";
    return text;
}

void stitchTiles(const std::string& frameTime)
{
    if (!isFrameTime(frameTime)) {
        endCycle();
        return;
    }
    if (memoryPressure(host::memoryUsage()) > kPressureLimit) {
        dispatch::sleepFor(dispatch::seconds(16.0));
        foundation::trace(pressureText(memoryPressure(host::memoryUsage())));
        if (memoryPressure(host::memoryUsage()) > kPressureLimit) {
            writeStatus("已使用缓存图像");
            sendEvent("内存警告");
            endCycle();
            return;
        }
    }

    auto base = libraryBase();
    if (!base) {
        endCycle();
        return;
    }
    for (const std::string& name : listFolder("PicRE/", *base)) {
        if (name.find("DOWNLOADING") != std::string::npos) {
            endCycle();
            return;
        }
    }

    const double side = static_cast<double>(tileLevel) * kTileSide;
    auto canvas = std::make_shared<graphics::View>(Rect(0, 0, side, side));

    auto background = std::make_shared<graphics::ImageView>();
    if (auto path = foundation::Bundle::main().pathForResource("BKs", "png"))
        background->setImage(graphics::Image::fromFile(*path));
    background->scaleUnitSquareToSize(Size{side, side});
    background->setFrame(Rect(0, 0, side, side));
    canvas->addSubview(background);

    int64_t n = 0;
    for (int64_t c = 0; c < tileLevel; ++c) {
        for (int64_t r = 0; r < tileLevel; ++r, ++n) {
            auto tile = std::make_shared<graphics::ImageView>();
            tile->setImage(graphics::Image::fromFile(*base + "PicRE/" + std::to_string(n) + ".png"));
            tile->setFrame(Rect(kTileSide * static_cast<double>(c), kTileSide * static_cast<double>(tileLevel - 1 - r),
                                kTileSide, kTileSide));
            canvas->addSubview(tile);
        }
    }

    auto holder = std::make_shared<graphics::View>(Rect(0, 0, side, side));
    holder->addSubview(canvas);
    // One large bitmap follows another until the cycle ends: each reuses
    // the memory of the last instead of faulting in fresh pages.
    graphics::keepSpareBitmaps(true);
    dispatch::globalQueue().async([holder = std::move(holder), canvas = std::move(canvas), frameTime]() mutable {
        renderFullDisk(std::move(holder), std::move(canvas), frameTime);
    });
}

void renderFullDisk(std::shared_ptr<graphics::View> holder, std::shared_ptr<graphics::View> canvas,
                    const std::string& frameTime)
{
    auto box = std::make_shared<RenderBox>();
    box->holder = std::move(holder);
    box->canvas = std::move(canvas);

    QImage disk = drawFullDisk(*box->holder, *box->canvas);
    auto jpeg = graphics::jpegRepresentation(disk, 0.85);
    auto base = libraryBase();
    if (base && !foundation::fileExists(*base + "RealSav"))
        createFolder("RealSav", *base);
    // Written under a temporary name and renamed, so that a crash or a full
    // disk never leaves a truncated picture for a fallback to show.
    if (base && isFrameTime(frameTime)) {
        const std::string path = *base + "RealSav/" + frameTime + ".jpg";
        box->written = jpeg && foundation::writeFileAtomically(path, *jpeg);
        if (!box->written)
            foundation::trace("full disk not written: " + path + ": " +
                              (jpeg ? std::strerror(errno) : "it cannot be encoded as JPEG"));
    }
    jpeg.reset();
    // The wallpaper stage draws the Earth from these pixels rather than
    // decoding the file again.
    if (box->written)
        graphics::Image::handOver(*base + "RealSav/" + frameTime + ".jpg", std::move(disk));
    disk = QImage();

    if (box->written) {
        dispatch::mainQueue().async([box, frameTime] {
            box->holder.reset();
            box->canvas.reset();
            selectScene(frameTime);
        });
    }
    dispatch::mainQueue().async([box] {
        box->holder.reset();
        box->canvas.reset();
        // No file, no wallpaper stage: the cycle ends here.
        if (!box->written)
            endRenderedCycle();
    });
}

} // namespace veloran
