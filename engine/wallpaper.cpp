/*
 * Turns a four-digit frame time into a desktop picture across two queues. selectScene picks a
 * Scene by the time's numeric value, and composeWallpaper stacks views on the main queue.
 * renderWallpaper then rasterises them on the global queue, writes the JPEG, sets it as the
 * desktop picture and schedules the one-shot "壁纸" timer. Each path, including the early exits,
 * ends in exactly one endRenderedCycle call: directly, or through queueFinish posting
 * finishWallpaper back to the main queue.
 */
#include "engine/wallpaper.h"

#include "engine/desktop.h"
#include "engine/events.h"
#include "engine/frame_time.h"
#include "engine/state.h"
#include "engine/status.h"
#include "engine/store/archive_store.h"
#include "engine/timers/timer_registry.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/trace.h"
#include "platform/graphics/jpeg.h"

#include <cerrno>
#include <cstring>

namespace veloran {
namespace {

constexpr Rect kCanvas(0, 0, 4400, 2750);

std::shared_ptr<graphics::ImageView> imageView(std::shared_ptr<graphics::Image> image, const Rect& frame)
{
    auto view = std::make_shared<graphics::ImageView>();
    view->setImage(std::move(image));
    view->setFrame(frame);
    return view;
}

// The captures are moved into the block, so the canvas, cloud layer and bitmap are released on the
// main queue inside finishWallpaper rather than on the calling thread.
void queueFinish(std::shared_ptr<graphics::View> canvas, std::shared_ptr<云层> cloudLayer,
                 std::shared_ptr<QImage> bitmap)
{
    dispatch::mainQueue().async(
        [canvas = std::move(canvas), cloudLayer = std::move(cloudLayer), bitmap = std::move(bitmap)]() mutable {
            finishWallpaper(nullptr, std::move(canvas), std::move(cloudLayer), std::move(bitmap));
        });
}

} // namespace

// Ranges are tested in order and some leave gaps: 1445 or 0535 match nothing and return nullopt.
// The frame time "0800" reads as 800 and lands in the third range, with overlay "0730-1050" and
// opacity 0.07. The value 2229 still belongs to "2040-2230", while 2230 and above wrap to scene
// "0".
std::optional<Scene> sceneFor(long t)
{
    const double s = 3963.06;
    const double l = 5197.5;
    if (t >= 1400 && t <= 1440)
        return Scene{"1400-1440", 0.3, Rect(61.1, 0.5, 4281, 4235)};
    if (t >= 1100 && t <= 1350)
        return Scene{"1100-1350", 0.3, Rect(672.22, 268.89, s, s)};
    if (t >= 730 && t <= 1050)
        return Scene{"0730-1050", 0.07, Rect(2490.28, -825, 4400, 4400)};
    if (t >= 540 && t <= 720)
        return Scene{"0540-0720", 0.3, Rect(950.28, -2600.28, l, l)};
    if ((t >= 0 && t <= 530) || t >= 2230)
        return Scene{"0", 0, Rect(91, -1589, 4219, 4219)};
    if (t >= 1450 && t <= 1810)
        return Scene{"1450-1810", 0.3, Rect(-293.33, 271.94, s, s)};
    if (t >= 1820 && t <= 2030)
        return Scene{"1820-2030", 0.3, Rect(-2090, -577.5, s, s)};
    if (t >= 2040 && t <= 2229)
        return Scene{"2040-2230", 0.3, Rect(-1604.17, -2627.78, l, l)};
    return std::nullopt;
}

void selectScene(const std::string& frameTime)
{
    std::optional<Scene> scene;
    // std::stol runs only after isFrameTime accepts the string.
    if (isFrameTime(frameTime))
        scene = sceneFor(std::stol(frameTime));
    if (!scene) {
        // Nothing to compose: end the cycle so that the next image can start.
        endRenderedCycle();
        return;
    }
    composeWallpaper(frameTime, scene->overlayName, scene->cloudOpacity, scene->earthFrame);
}

void composeWallpaper(const std::string& frameTime, const std::string& overlayName, double cloudOpacity,
                      const Rect& earthFrame)
{
    auto base = libraryBase();
    if (!isFrameTime(frameTime) || !base) {
        endRenderedCycle();
        return;
    }
    const auto& bundle = foundation::Bundle::main();
    auto canvas = std::make_shared<graphics::View>(kCanvas);

    auto bk = bundle.pathForResource("BK", "jpg");
    // Without a BK resource, a view with a null image still takes the bottom slot, so the Earth
    // stays second in the stack.
    canvas->addSubview(imageView(bk ? graphics::Image::fromFile(*bk) : nullptr, kCanvas));

    auto earth = std::make_shared<graphics::ImageView>();
    earth->setImage(graphics::Image::fromFile(*base + "RealSav/" + frameTime + ".jpg"));
    // The image is scaled to the frame's size before the frame is applied, so it fills earthFrame
    // rather than keeping the file's pixel size.
    earth->scaleUnitSquareToSize(earthFrame.size);
    earth->setFrame(earthFrame);
    canvas->addSubview(earth);

    auto cloudLayer = std::make_shared<云层>();
    cloudLayer->透明度 = cloudOpacity;
    cloudLayer->setFrame(earthFrame);
    canvas->addSubview(cloudLayer);

    // A missing overlay resource leaves just the background, Earth and clouds. Otherwise the four
    // views share one loaded image.
    if (auto overlay = bundle.pathForResource(overlayName, "png")) {
        auto image = graphics::Image::fromFile(*overlay);
        for (int i = 0; i < 4; ++i)
            canvas->addSubview(imageView(image, kCanvas));
    }

    // frameTime is a reference parameter, so the block captures a copy that outlives this call.
    dispatch::globalQueue().async(
        [canvas = std::move(canvas), frameTime, cloudLayer = std::move(cloudLayer)]() mutable {
            renderWallpaper(std::move(canvas), frameTime, std::move(cloudLayer));
        });
}

void renderWallpaper(std::shared_ptr<graphics::View> canvas, const std::string& frameTime,
                     std::shared_ptr<云层> cloudLayer)
{
    // Checked again on the global queue. A failure here still goes through queueFinish, so the
    // cycle ends.
    auto base = libraryBase();
    if (!base || !isFrameTime(frameTime)) {
        queueFinish(std::move(canvas), std::move(cloudLayer), nullptr);
        return;
    }
    // The bitmap is kept in a shared_ptr so that it can be handed on to finishWallpaper, which
    // releases it on the main queue.
    auto bitmap = std::make_shared<QImage>(graphics::renderToBitmap(*canvas));
    auto jpeg = graphics::jpegRepresentation(*bitmap, 0.85);

    if (!foundation::fileExists(*base + "RealSavLS"))
        createFolder("RealSavLS", *base);
    const std::string name = "RealSavLS/" + frameTime + ".jpg";
    // Any earlier file of the same name is removed before the new one is written.
    removeIfExists(name, *base);
    // A temporary name and a rename: never a truncated wallpaper on disk.
    if (jpeg && !foundation::writeFileAtomically(*base + name, *jpeg)) {
        foundation::trace("wallpaper not written: " + *base + name + ": " + std::strerror(errno));
        queueFinish(std::move(canvas), std::move(cloudLayer), std::move(bitmap));
        return;
    }
    // The encoded bytes are freed before the desktop call. Only the bitmap lives on until the
    // finish.
    jpeg.reset();

    auto options = mainScreenDesktopOptions();
    sendEvent("准备完成渲染");
    if (setPictureOfFirstScreen(*base + name, options)) {
        // Only an explicit stored false under "SetA" deletes the rendered file once it has been
        // set. An absent archive, or a value that is not a bool, keeps it.
        auto cacheSwitch = loadArchive("SetA", "", *base);
        if (cacheSwitch && std::holds_alternative<bool>(*cacheSwitch) && !std::get<bool>(*cacheSwitch))
            removeIfExists(name, *base);
        // The source frame is removed after a successful set, except for "0220".
        if (frameTime != "0220")
            removeIfExists("RealSav/" + frameTime + ".jpg", *base);
        // The registry takes a lock, so this is safe beside the main queue's
        // use; finishWallpaper, queued below, runs before the timer fires.
        timerRegistry().scheduleAfterInterval("壁纸", dispatch::mainQueue(), false, wallpaperShown, 0.1);
    }
    // This runs whether or not the desktop picture was set, so a failed set still ends the cycle.
    queueFinish(std::move(canvas), std::move(cloudLayer), std::move(bitmap));
}

void wallpaperShown()
{
    writeStatus("已显示最新图像");
    sendEvent("完成渲染");
}

void finishWallpaper(std::shared_ptr<QImage> offscreenImage, std::shared_ptr<graphics::View> canvas,
                     std::shared_ptr<云层> cloudLayer, std::shared_ptr<QImage> bitmap)
{
    // All four objects are released before endRenderedCycle, so the next cycle does not start
    // while this one's render objects are still held.
    offscreenImage.reset();
    cloudLayer.reset();
    canvas.reset();
    bitmap.reset();
    endRenderedCycle();
}

} // namespace veloran
