#pragma once

#include "platform/foundation/geometry.h"
#include "platform/graphics/context.h"
#include "platform/graphics/image.h"

#include <QImage>

#include <memory>
#include <typeinfo>
#include <vector>

namespace veloran::graphics {

// An off-screen view: a frame in its superview's y-up space and subviews
// drawn over it in the order added. Built on one thread and drawn on
// another, never on two at once. Drawing is not clipped to the frame.
class View {
public:
    View() = default;
    explicit View(const Rect& frame) : m_frame(frame) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const { return m_frame; }
    void setFrame(const Rect& frame) { m_frame = frame; }
    Rect bounds() const { return Rect(0, 0, m_frame.width(), m_frame.height()); }
    virtual bool isFlipped() const { return false; }

    void addSubview(std::shared_ptr<View> view) { m_subviews.push_back(std::move(view)); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }

    // The view's own content, in its bounds.
    virtual void drawRect(Context& context, const Rect& dirty);
    // True when `other` draws exactly what this view draws, at the same
    // place: a run of such views is drawn in one go (drawRepeated).
    virtual bool drawsSameAs(const View& other) const;
    // The own content drawn `times` times over.
    virtual void drawRepeated(Context& context, int times);
    // False for a plain View, which draws nothing of its own; any other
    // kind of view may.
    bool drawsContent() const { return typeid(*this) != typeid(View); }
    // The view and then its subviews, in the context of the view's bounds.
    void display(Context& context);

private:
    Rect m_frame;
    std::vector<std::shared_ptr<View>> m_subviews;
};

class ImageView : public View {
public:
    using View::View;

    void setImage(std::shared_ptr<Image> image) { m_image = std::move(image); }
    const std::shared_ptr<Image>& image() const { return m_image; }
    // The unit square scaled to the size that the frame will get: the image
    // then fills the frame exactly, stretched along each axis on its own.
    // Without it the image is shrunk proportionally when larger than the
    // frame, never enlarged, and centred.
    void scaleUnitSquareToSize(Size size);

    void drawRect(Context& context, const Rect& dirty) override;
    bool drawsSameAs(const View& other) const override;
    void drawRepeated(Context& context, int times) override;

    // True when the image, by its kind, covers the whole bounds with opaque
    // pixels at one pixel per point: drawing it then copies its pixels
    // unchanged, whatever lies below.
    bool coversBoundsOpaquely() const;

    // Where the image goes in the bounds.
    Rect imageRect() const;

private:
    std::shared_ptr<Image> m_image;
    bool m_fillsFrame = false;
};

// Draws `view` (its bounds) into a new opaque bitmap, one pixel per point;
// what nothing covers stays black. A null QImage when the size is empty or
// too large to allocate. When a picture file covers the whole bitmap and an
// opaque picture is drawn right over most of it, what shows of the first is
// kept for the next render of the same two (a few megabytes at most).
QImage renderToBitmap(View& view);

// Decodes the pictures of `views` straight into `bitmap`, concurrently,
// when each covers its bounds opaquely and their frames (in the bitmap's
// y-up space) lie at whole points, do not overlap and cover the whole
// bitmap: then nothing drawn before them can show, and the result is what
// drawing everything would give. False, with `bitmap` in any state,
// otherwise.
bool drawOpaqueMosaic(const std::vector<std::shared_ptr<View>>& views, QImage& bitmap);

} // namespace veloran::graphics
