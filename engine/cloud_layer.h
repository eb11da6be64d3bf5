#pragma once

#include "platform/graphics/image.h"
#include "platform/graphics/view.h"

#include <memory>

namespace veloran {

// The translucent cloud picture over the Earth disc: the full disk of 02:20
// UTC (RealSav/0220.jpg, else the bundle picture "0220"), stretched to the
// frame and shown at 透明度 × 透明度. The picture is read again for every
// draw. Built on the main queue, drawn on the render thread.
class 云层 : public graphics::View {
public:
    云层() : 云层(Rect(0, 0, 0, 0)) {}
    explicit 云层(const Rect& frame);

    graphics::CompositingOperation top_left_operation = graphics::CompositingOperation::SourceOver;
    double 透明度 = 1.0;
    std::shared_ptr<graphics::Image> swift_raw_image;

    // 4400 × 4400, flipped; draws swift_raw_image. Made on first use.
    const std::shared_ptr<graphics::Image>& swift_medium_image();
    // 4400 × 4400; draws swift_medium_image at 透明度. Made on first use.
    const std::shared_ptr<graphics::Image>& swift_medium_circle_image();

    void drawRect(graphics::Context& context, const Rect& dirty) override;

private:
    // RealSav/0220.jpg when it exists, else the bundle's "0220".
    void applySourceRule();

    std::shared_ptr<graphics::Image> m_mediumImage;
    std::shared_ptr<graphics::Image> m_mediumCircleImage;
};

} // namespace veloran
