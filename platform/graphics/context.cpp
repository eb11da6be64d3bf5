#include "platform/graphics/context.h"

#include "platform/dispatch/queue.h"

#include <cmath>

namespace veloran::graphics {
namespace {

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
    const QRect area = QRect(at, pixels.size()) & device.rect();
    if (area.isEmpty())
        return;
    uchar* bits = device.bits();
    const size_t bands = 16;
    dispatch::concurrentPerform(bands, [&](size_t i) {
        const int top = area.top() + int(qint64(area.height()) * qint64(i) / qint64(bands));
        const int bottom = area.top() + int(qint64(area.height()) * qint64(i + 1) / qint64(bands));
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
        painter.drawImage(QPoint(at.x(), 0), source);
    });
}

// Qt premultiplies a straight-alpha picture on every draw, with this very
// formula; done once here, in place, the draws give the same pixels.
void premultiplyInPlace(QImage& pixels)
{
    uchar* bits = pixels.bits();
    const qsizetype stride = pixels.bytesPerLine();
    const int width = pixels.width(), height = pixels.height();
    const size_t bands = 16;
    dispatch::concurrentPerform(bands, [&](size_t i) {
        const int top = int(qint64(height) * qint64(i) / qint64(bands));
        const int bottom = int(qint64(height) * qint64(i + 1) / qint64(bands));
        for (int y = top; y < bottom; ++y) {
            auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
            for (int x = 0; x < width; ++x)
                line[x] = qPremultiply(line[x]);
        }
    });
    pixels.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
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
    return m_toDevice.mapRect(QRectF(rect.x(), top, rect.width(), rect.height()));
}

Context Context::inside(const Rect& rect, Size size, bool flipped) const
{
    Context inner = *this;
    const double top = m_flipped ? rect.y() : m_height - rect.y() - rect.height();
    const double sx = size.width > 0 ? rect.width() / size.width : 1;
    const double sy = size.height > 0 ? rect.height() / size.height : 1;
    inner.m_toDevice = QTransform::fromScale(sx, sy) * QTransform::fromTranslate(rect.x(), top) * m_toDevice;
    inner.m_height = size.height;
    inner.m_flipped = flipped;
    return inner;
}

Context Context::withOpacity(double fraction) const
{
    Context inner = *this;
    inner.m_opacity *= fraction;
    return inner;
}

void Context::drawPixels(const QImage& pixels, const Rect& rect, CompositingOperation operation, double fraction)
{
    const double opacity = m_opacity * fraction;
    const QRectF target = toDevice(rect);
    if (opacity <= 0 || target.isEmpty() || pixels.isNull())
        return;
    m_painter->setOpacity(std::min(opacity, 1.0));
    m_painter->setCompositionMode(qtMode(operation));
    if (whole(target.x()) && whole(target.y()) && std::abs(target.width() - pixels.width()) < 1e-9 &&
        std::abs(target.height() - pixels.height()) < 1e-9) {
        // One pixel per pixel: a plain blit.
        const QPoint at(static_cast<int>(std::round(target.x())), static_cast<int>(std::round(target.y())));
        QPaintDevice* device = m_painter->device();
        if (qint64(pixels.width()) * pixels.height() >= kBandedPixels && device &&
            device->devType() == QInternal::Image && m_painter->transform().isIdentity() && !m_painter->hasClipping())
            blitInBands(*static_cast<QImage*>(device), pixels, at, qtMode(operation), std::min(opacity, 1.0));
        else
            m_painter->drawImage(at, pixels);
    } else {
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        m_painter->drawImage(target, pixels);
    }
}

QImage Context::pixelsOf(const Image& image)
{
    if (auto owner = m_cache->owner.lock(); owner.get() == &image)
        return m_cache->pixels;
    // Let go of the last picture before decoding the next one.
    m_cache->owner.reset();
    m_cache->pixels = QImage();
    QImage pixels = image.decode();
    if (pixels.format() == QImage::Format_ARGB32 && pixels.isDetached() &&
        qint64(pixels.width()) * pixels.height() >= kBandedPixels)
        premultiplyInPlace(pixels);
    m_cache->owner = image.weak_from_this();
    m_cache->pixels = pixels;
    return pixels;
}

} // namespace veloran::graphics
