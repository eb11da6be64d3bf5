/*
 * Draws the cloud picture over its view through two 4400 × 4400 images made on first use. One
 * paints swift_raw_image into its rect, the other paints that image at 透明度, and drawRect paints
 * the latter over the bounds at 透明度 again. applySourceRule runs before each of these draws, so the
 * source file is chosen anew every time while the two images persist.
 */
#include "engine/cloud_layer.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/library.h"

namespace veloran {
namespace {
constexpr Size kMediumSize{4400, 4400};
}

云层::云层(const Rect& frame) : graphics::View(frame) {}

// The Library copy wins over the bundle one; when neither is found swift_raw_image becomes null
// and the medium image draws nothing.
void 云层::applySourceRule()
{
    auto library = foundation::libraryFolder();
    if (library && foundation::fileExists(*library + "/" + "RealSav/0220.jpg")) {
        swift_raw_image = graphics::Image::fromFile(*library + "/" + "RealSav/0220.jpg");
        return;
    }
    auto path = foundation::Bundle::main().pathForResource("0220", "jpg");
    swift_raw_image = path ? graphics::Image::fromFile(*path) : nullptr;
}

// The images own their callbacks and the view owns the images, so a
// callback never runs without its view.
const std::shared_ptr<graphics::Image>& 云层::swift_medium_image()
{
    if (!m_mediumImage) {
        // The handler returns true even without a source picture, leaving the rect blank rather
        // than failing the draw.
        m_mediumImage = graphics::Image::withDrawingHandler(kMediumSize, true,
                                                            [this](graphics::Context& context, const Rect& rect) {
                                                                applySourceRule();
                                                                if (swift_raw_image)
                                                                    swift_raw_image->drawInRect(context, rect);
                                                                return true;
                                                            });
    }
    return m_mediumImage;
}

const std::shared_ptr<graphics::Image>& 云层::swift_medium_circle_image()
{
    if (!m_mediumCircleImage) {
        // Fetching swift_medium_image inside this handler creates it on demand if the circle image
        // is drawn first.
        m_mediumCircleImage =
            graphics::Image::withDrawingHandler(kMediumSize, false, [this](graphics::Context& context, const Rect&) {
                applySourceRule();
                auto medium = swift_medium_image();
                medium->drawInRect(context, Rect(0, 0, medium->size().width, medium->size().height),
                                   graphics::CompositingOperation::SourceOver, 透明度);
                return true;
            });
    }
    return m_mediumCircleImage;
}

void 云层::drawRect(graphics::Context& context, const Rect& dirty)
{
    graphics::View::drawRect(context, dirty);
    applySourceRule();
    swift_medium_circle_image()->drawInRect(context, Rect(0, 0, bounds().width(), bounds().height()),
                                            top_left_operation, 透明度);
}

} // namespace veloran
