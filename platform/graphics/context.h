#pragma once

#include "platform/foundation/geometry.h"
#include "platform/graphics/image.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace veloran::graphics {

class View;

// Where drawing goes: a painter on a bitmap plus the coordinate space of the
// view or image being drawn. Frames and rects are in the y-up system (or
// y-down in a flipped space); toDevice is the one place that turns them into
// the bitmap's top-left pixel system.
class Context {
public:
    // The whole of `bitmap`, y-up, one pixel per point.
    explicit Context(QPainter& painter, double height);

    // The space of a rect of this one, `size` points large, stretched to it.
    Context inside(const Rect& rect, Size size, bool flipped) const;
    Context withOpacity(double fraction) const;

    QRectF toDevice(const Rect& rect) const;
    // Draws `pixels` stretched to `rect`, `times` times over.
    void drawPixels(const QImage& pixels, const Rect& rect, CompositingOperation operation, double fraction,
                    int times = 1);

    // Rows of a picture of `size` pixels that land one pixel per pixel at
    // full opacity on a bitmap they can be blended into directly.
    struct RowTarget {
        uchar* bits = nullptr; // the bitmap's, taken once: rows are blended from several threads
        qsizetype stride = 0;
        QSize bitmapSize;
        QPoint at; // where the picture's top-left pixel lands
        // Row `y` of the picture drawn over the bitmap `times` times, as
        // SourceOver draws; the part outside the bitmap is left out.
        void blendRow(int y, const QRgb* row, int width, int times, bool premultiplied) const;
    };
    std::optional<RowTarget> rowTarget(const Rect& rect, QSize size, CompositingOperation operation,
                                       double fraction) const;

    // The rows [top, bottom) of a picture of `size` pixels drawn into
    // `rect` whose pixels can reach the bitmap, with a few rows' margin for
    // smooth scaling; all of them when that cannot be told.
    std::pair<int, int> rowsShown(const Rect& rect, QSize size) const;
    // Decodes an image's pixels, keeping only the last one decoded, so that a
    // picture drawn several times in a row is decoded once while a large
    // picture is not kept once the next one is drawn. Only rows [top,
    // bottom) need to be right when the picture can decode just those.
    QImage pixelsOf(const Image& image, int top = 0, int bottom = std::numeric_limits<int>::max());
    // Pixels decoded already for `image`, which pixelsOf then gives.
    void holdPixels(const Image& image, QImage pixels);

    // A view whose own content is in the bitmap already and is not drawn
    // again.
    void setDrawnAlready(const View* view) { m_drawnAlready = view; }
    bool isDrawnAlready(const View& view) const { return m_drawnAlready == &view; }

private:
    struct DecodeCache {
        std::weak_ptr<const Image> owner; // expires with its image: no stale hit
        QImage pixels;
        int top = 0, bottom = 0; // the rows decoded
    };

    // Makes `pixels`, right in rows [top, bottom), the image's held pixels.
    void hold(const Image& image, QImage pixels, int top, int bottom);

    QPainter* m_painter = nullptr;
    QTransform m_toDevice; // from this space's top-left (y-down) coordinates
    double m_height = 0;
    bool m_flipped = false;
    double m_opacity = 1.0;
    std::shared_ptr<DecodeCache> m_cache;
    const View* m_drawnAlready = nullptr;
};

} // namespace veloran::graphics
