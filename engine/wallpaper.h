#pragma once

#include "engine/cloud_layer.h"
#include "platform/foundation/geometry.h"
#include "platform/graphics/view.h"

#include <QImage>

#include <memory>
#include <optional>
#include <string>

namespace veloran {

// What the time of day decides about a wallpaper.
struct Scene {
    std::string overlayName;
    double cloudOpacity = 0;
    Rect earthFrame;
};

// The scene of frame time t (HHMM read as a number); absent in the gaps of
// the table and for negative values.
std::optional<Scene> sceneFor(long t);

// Main queue. Picks the scene and composes; a frame time without a scene
// (or that is not four digits) ends the cycle instead.
void selectScene(const std::string& frameTime);
// Main queue. BK, the Earth in earthFrame, the cloud layer and the overlay
// four times on a 4400 × 2750 canvas, rendered on the global queue.
void composeWallpaper(const std::string& frameTime, const std::string& overlayName, double cloudOpacity,
                      const Rect& earthFrame);
// Global queue. Writes RealSavLS/<frameTime>.jpg, sets it as the desktop
// picture, tidies RealSav and RealSavLS and schedules "壁纸".
void renderWallpaper(std::shared_ptr<graphics::View> canvas, const std::string& frameTime,
                     std::shared_ptr<云层> cloudLayer);
// Main queue, from the timer "壁纸".
void wallpaperShown();
// Main queue. Drops the render objects and ends the cycle.
void finishWallpaper(std::shared_ptr<QImage> offscreenImage, std::shared_ptr<graphics::View> canvas,
                     std::shared_ptr<云层> cloudLayer, std::shared_ptr<QImage> bitmap);

} // namespace veloran
