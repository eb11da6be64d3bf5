/*
 * Draws images into a QPainter through a y-up Context. The Context keeps a transform to device
 * pixels, the height used for flipping, an opacity factor and a shared decode cache. drawPixels
 * chooses among three ways of drawing. A large translucent image drawn one-to-one with SourceOver
 * at full opacity onto a plain RGB32 or premultiplied bitmap is blended directly by rows. Other
 * large one-to-one draws on a plain bitmap go through a banded QPainter blit, and every remaining
 * draw is an ordinary painter draw, smoothed when scaled. Contexts made by inside and withOpacity
 * are copies that share the painter and the cache.
 */
#include "platform/graphics/context.h"

#include "platform/dispatch/queue.h"
#include "platform/graphics/blend.h"

#include <algorithm>
#include <cmath>

namespace veloran::graphics {
namespace {

// Only Copy maps to Source; every other operation falls back to SourceOver.
QPainter::CompositionMode qtMode(CompositingOperation operation)
{
    switch (operation) {
    case CompositingOperation::Copy:
        return QPainter::CompositionMode_Source;
    case CompositingOperation::SourceOver:
        break;
    }
    return QPainter::CompositionMode_SourceOver;
}

bool whole(double v)
{
    // Values within 1e-9 of an integer count as whole, so tiny floating error from a transform
    // does not turn a blit into a scaled draw.
    return std::abs(v - std::round(v)) < 1e-9;
}

// Below this a blit is not worth sharing out.
constexpr qint64 kBandedPixels = 1 << 20;

// Rows [top, bottom) of `image` as an image of their own, sharing its memory.
QImage rowsOf(uchar* bits, const QImage& image, int top, int bottom)
{
    return QImage(bits + qsizetype(top) * image.bytesPerLine(), image.width(), bottom - top, image.bytesPerLine(),
                  image.format());
}

// A one-to-one draw of `pixels` at `at`, shared out by bands of rows on the
// global queue's threads. Each pixel is blended on its own, so bands give
// exactly the single draw's result.
void blitInBands(QImage& device, const QImage& pixels, QPoint at, QPainter::CompositionMode mode, double opacity)
{
    // The area is cut to the device, so bands cover only existing rows, and top minus at.y() below
    // is never negative.
    const QRect area = QRect(at, pixels.size()) & device.rect();
    if (area.isEmpty())
        return;
    uchar* bits = device.bits();
    const size_t bands = 16;
    dispatch::concurrentPerform(bands, [&](size_t i) {
        // The height is split by integer division: 100 rows over 16 bands start at 0, 6, 12, 18
        // and so on, so band sizes differ by at most one row and together cover each row once.
        const int top = area.top() + int(qint64(area.height()) * qint64(i) / qint64(bands));
        const int bottom = area.top() + int(qint64(area.height()) * qint64(i + 1) / qint64(bands));
        // Happens when the area has fewer rows than bands.
        if (top >= bottom)
            return;
        QImage band = rowsOf(bits, device, top, bottom);
        // The source rows of this band only, so that no band converts the
        // whole picture.
        const QImage source(pixels.constBits() + qsizetype(top - at.y()) * pixels.bytesPerLine(), pixels.width(),
                            bottom - top, pixels.bytesPerLine(), pixels.format());
        QPainter painter(&band);
        painter.setCompositionMode(mode);
        painter.setOpacity(opacity);
        // The band image begins at device row top, so the draw uses y 0; x stays in device columns
        // because each band spans the full device width.
        painter.drawImage(QPoint(at.x(), 0), source);
    });
}

// A one-to-one draw of `rect` of `size` pixels: the device pixel of its
// top-left corner.
std::optional<QPoint> oneToOne(const QRectF& target, QSize size)
{
    // A draw is one-to-one only when its corner falls on a whole pixel and the target has exactly
    // the image's size: a 100×50 image at (10, 20, 100, 50) gives (10, 20), while a width of 100.5
    // gives none.
    if (!whole(target.x()) || !whole(target.y()) || std::abs(target.width() - size.width()) >= 1e-9 ||
        std::abs(target.height() - size.height()) >= 1e-9)
        return std::nullopt;
    return QPoint(static_cast<int>(std::round(target.x())), static_cast<int>(std::round(target.y())));
}

// The painter's bitmap when it draws without a transform or a clip.
QImage* plainBitmap(const QPainter& painter)
{
    QPaintDevice* device = painter.device();
    // A transform or a clip would make direct pixel writes disagree with what the painter would
    // draw, so such painters give null.
    if (!device || device->devType() != QInternal::Image || !painter.transform().isIdentity() || painter.hasClipping())
        return nullptr;
    return static_cast<QImage*>(device);
}

} // namespace

Context::Context(QPainter& painter, double height)
    : m_painter(&painter), m_height(height), m_cache(std::make_shared<DecodeCache>())
{
}

QRectF Context::toDevice(const Rect& rect) const
{
    // The one conversion from the y-up system: y counts from the bottom edge.
    const double top = m_flipped ? rect.y() : m_height - rect.y() - rect.height();
    // m_toDevice carries the scales and offsets of enclosing inside() calls. With height 600 and
    // no flip, a rect at y 100 with height 50 has top 450 before mapping.
    return m_toDevice.mapRect(QRectF(rect.x(), top, rect.width(), rect.height()));
}

Context Context::inside(const Rect& rect, Size size, bool flipped) const
{
    Context inner = *this;
    // The rect is first placed in this context's coordinates, then the scale makes `size` units
    // fill it: a 200-wide rect with size width 100 gives sx 2, and a zero size keeps scale 1.
    const double top = m_flipped ? rect.y() : m_height - rect.y() - rect.height();
    const double sx = size.width > 0 ? rect.width() / size.width : 1;
    const double sy = size.height > 0 ? rect.height() / size.height : 1;
    inner.m_toDevice = QTransform::fromScale(sx, sy) * QTransform::fromTranslate(rect.x(), top) * m_toDevice;
    // The inner height, in inner units, becomes the reference for flipping inside this context.
    inner.m_height = size.height;
    inner.m_flipped = flipped;
    return inner;
}

Context Context::withOpacity(double fraction) const
{
    Context inner = *this;
    // Opacities multiply, so two nested halves give a quarter.
    inner.m_opacity *= fraction;
    return inner;
}

void Context::drawPixels(const QImage& pixels, const Rect& rect, CompositingOperation operation, double fraction,
                         int times)
{
    const double opacity = m_opacity * fraction;
    const QRectF target = toDevice(rect);
    // Nothing is drawn for zero opacity, an empty target, a null image or fewer than one draw.
    if (opacity <= 0 || target.isEmpty() || pixels.isNull() || times < 1)
        return;
    const bool translucent =
        pixels.format() == QImage::Format_ARGB32 || pixels.format() == QImage::Format_ARGB32_Premultiplied;
    // Counting in qint64 keeps width × height from overflowing int on huge images.
    const bool large = qint64(pixels.width()) * pixels.height() >= kBandedPixels;
    // rowTarget already requires full-opacity SourceOver, a plain RGB32 or premultiplied bitmap
    // and a one-to-one place. The image must also use one of the two ARGB32 layouts that blendOver
    // reads, and be large enough for the split to pay.
    if (auto rows = rowTarget(rect, pixels.size(), operation, fraction); rows && translucent && large) {
        // All the draws in one pass, by bands of rows.
        const bool premultiplied = pixels.format() == QImage::Format_ARGB32_Premultiplied;
        const size_t bands = 16;
        // The bands split the image's rows, and each image row goes to a distinct device line, so
        // no two bands write the same pixels.
        dispatch::concurrentPerform(bands, [&](size_t i) {
            const int top = int(qint64(pixels.height()) * qint64(i) / qint64(bands));
            const int bottom = int(qint64(pixels.height()) * qint64(i + 1) / qint64(bands));
            for (int y = top; y < bottom; ++y)
                rows->blendRow(y, reinterpret_cast<const QRgb*>(pixels.constScanLine(y)), pixels.width(), times,
                               premultiplied);
        });
        return;
    }
    // Qt gets opacity clamped to 1, and the same mode and opacity apply to every repeat below.
    m_painter->setOpacity(std::min(opacity, 1.0));
    m_painter->setCompositionMode(qtMode(operation));
    // On this path each repeat is a separate painter draw over the whole target.
    for (int i = 0; i < times; ++i) {
        if (auto at = oneToOne(target, pixels.size())) {
            // One pixel per pixel: a plain blit.
            if (QImage* bitmap = plainBitmap(*m_painter); bitmap && large)
                blitInBands(*bitmap, pixels, *at, qtMode(operation), std::min(opacity, 1.0));
            else
                m_painter->drawImage(*at, pixels);
        } else {
            // Scaled or fractional placements are filtered smoothly.
            m_painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
            m_painter->drawImage(target, pixels);
        }
    }
}

std::optional<Context::RowTarget> Context::rowTarget(const Rect& rect, QSize size, CompositingOperation operation,
                                                     double fraction) const
{
    // blendOver takes no opacity, so only SourceOver at full combined opacity can use the direct
    // path.
    if (operation != CompositingOperation::SourceOver || m_opacity * fraction < 1)
        return std::nullopt;
    QImage* bitmap = plainBitmap(*m_painter);
    if (!bitmap ||
        (bitmap->format() != QImage::Format_RGB32 && bitmap->format() != QImage::Format_ARGB32_Premultiplied))
        return std::nullopt;
    auto at = oneToOne(toDevice(rect), size);
    if (!at)
        return std::nullopt;
    // The bits, stride, size and corner are copied out, so bands can write rows without touching
    // the painter.
    return RowTarget{bitmap->bits(), bitmap->bytesPerLine(), bitmap->size(), *at};
}

void Context::RowTarget::blendRow(int y, const QRgb* row, int width, int times, bool premultiplied) const
{
    const int line = at.y() + y;
    // Rows above or below the bitmap are skipped; columns are cut next.
    if (line < 0 || line >= bitmapSize.height())
        return;
    // With at.x() of -10, width 100 and a 50-wide bitmap, left is 0 and right is 50, so source
    // pixels 10 to 59 are blended.
    const int left = std::max(0, at.x()), right = std::min(bitmapSize.width(), at.x() + width);
    if (left >= right)
        return;
    auto* destination = reinterpret_cast<QRgb*>(bits + line * stride);
    blendOver(destination + left, row + (left - at.x()), right - left, times, premultiplied);
}

std::pair<int, int> Context::rowsShown(const Rect& rect, QSize size) const
{
    const QRectF target = toDevice(rect);
    const QPaintDevice* device = m_painter->device();
    // Without a plain, untransformed device every image row counts as needed.
    if (!device || !m_painter->transform().isIdentity() || m_painter->hasClipping() || target.isEmpty() ||
        size.height() <= 0)
        return {0, size.height()};
    const double top = std::max(target.top(), 0.0);
    const double bottom = std::min(target.bottom(), static_cast<double>(device->height()));
    // A target wholly outside the device needs no rows.
    if (top >= bottom)
        return {0, 0};
    // Smooth scaling reads the rows on both sides of a pixel's centre.
    constexpr int kMargin = 4;
    // Device rows map back to image rows through the height ratio. A 1000-row image drawn 500
    // pixels tall has scale 2, so device rows 0 to 100 need image rows 0 to 200. The margin widens
    // that to -4 to 204, and clamping to the image gives 0 to 204.
    const double scale = size.height() / target.height();
    const int first = static_cast<int>(std::floor((top - target.top()) * scale)) - kMargin;
    const int last = static_cast<int>(std::ceil((bottom - target.top()) * scale)) + kMargin;
    return {std::clamp(first, 0, size.height()), std::clamp(last, 0, size.height())};
}

QImage Context::pixelsOf(const Image& image, int top, int bottom)
{
    const int height = static_cast<int>(image.size().height);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    // The cache serves only the same image when its cached rows cover the request; once that image
    // is gone the weak pointer locks to null, so another object at the same address never matches.
    if (auto owner = m_cache->owner.lock(); owner.get() == &image && m_cache->top <= top && m_cache->bottom >= bottom)
        return m_cache->pixels;
    // Let go of the last picture before decoding the next one.
    m_cache->owner.reset();
    m_cache->pixels = QImage();
    // Only a part is decoded when some rows fall outside the request and the image can decode by
    // rows; otherwise the whole image is decoded and recorded as rows 0 to height.
    const bool some = (top > 0 || bottom < height) && image.decodesRows();
    QImage pixels = some ? image.decodeRows(top, bottom) : image.decode();
    hold(image, pixels, some ? top : 0, some ? bottom : height);
    return pixels;
}

void Context::holdPixels(const Image& image, QImage pixels)
{
    // The pixels are recorded as covering the full height, so any later row range of the same
    // image reuses them.
    hold(image, std::move(pixels), 0, static_cast<int>(image.size().height));
}

void Context::hold(const Image& image, QImage pixels, int top, int bottom)
{
    // weak_from_this gives an empty pointer unless the Image is owned by a shared_ptr, and in that
    // case the cache never matches.
    m_cache->owner = image.weak_from_this();
    m_cache->pixels = std::move(pixels);
    m_cache->top = top;
    m_cache->bottom = bottom;
}

} // namespace veloran::graphics
