#include "platform/graphics/context.h"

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
        m_painter->drawImage(QPointF(std::round(target.x()), std::round(target.y())), pixels);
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
    m_cache->owner = image.weak_from_this();
    m_cache->pixels = pixels;
    return pixels;
}

} // namespace veloran::graphics
