#include "platform/graphics/view.h"

#include "platform/dispatch/queue.h"
#include "platform/graphics/bitmap.h"

#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace veloran::graphics {

void View::drawRect(Context&, const Rect&) {}

bool View::drawsSameAs(const View&) const
{
    return false;
}

void View::drawRepeated(Context& context, int times)
{
    for (int i = 0; i < times; ++i)
        drawRect(context, bounds());
}

void View::display(Context& context)
{
    if (!context.isDrawnAlready(*this))
        drawRect(context, bounds());
    for (size_t i = 0; i < m_subviews.size();) {
        const auto& subview = m_subviews[i];
        Context inner = context.inside(subview->frame(), subview->frame().size, subview->isFlipped());
        size_t run = 1;
        while (i + run < m_subviews.size() && subview->subviews().empty() && !context.isDrawnAlready(*subview) &&
               subview->drawsSameAs(*m_subviews[i + run]))
            ++run;
        if (run > 1)
            subview->drawRepeated(inner, static_cast<int>(run));
        else
            subview->display(inner);
        i += run;
    }
}

void ImageView::scaleUnitSquareToSize(Size)
{
    m_fillsFrame = true;
}

Rect ImageView::imageRect() const
{
    const Rect area = bounds();
    const Size size = m_image->size();
    if (m_fillsFrame || size.width <= 0 || size.height <= 0)
        return area;
    const double scale = std::min({1.0, area.width() / size.width, area.height() / size.height});
    const double w = size.width * scale;
    const double h = size.height * scale;
    return Rect((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

void ImageView::drawRect(Context& context, const Rect&)
{
    drawRepeated(context, 1);
}

bool ImageView::drawsSameAs(const View& other) const
{
    // Exactly image views: a subclass may draw more than its image.
    if (typeid(other) != typeid(ImageView) || typeid(*this) != typeid(ImageView))
        return false;
    const auto& image = static_cast<const ImageView&>(other);
    return image.m_image == m_image && image.m_fillsFrame == m_fillsFrame && image.frame() == frame() &&
           image.subviews().empty();
}

void ImageView::drawRepeated(Context& context, int times)
{
    if (m_image)
        m_image->drawInRect(context, imageRect(), CompositingOperation::SourceOver, 1.0, times);
}

bool ImageView::coversBoundsOpaquely() const
{
    const Size size = m_image ? m_image->size() : Size{};
    // Stretched to the bounds or not, an image of the bounds' size is drawn
    // one to one at the origin.
    return m_image && m_image->isOpaque() && size == bounds().size && std::round(size.width) == size.width &&
           std::round(size.height) == size.height;
}

namespace {

// The picture drawn first, when it covers the whole of `view` opaquely at
// the origin (through plain views that fill their superview exactly, to
// the first image view), and what is drawn right after it, in the same
// coordinates.
struct Base {
    const ImageView* image = nullptr;
    const View* next = nullptr;
};

Base opaqueBase(const View& view)
{
    const View* v = &view;
    const View* parent = nullptr;
    while (!v->drawsContent() && !v->subviews().empty()) {
        const View& first = *v->subviews().front();
        if (first.isFlipped() || first.frame() != Rect(0, 0, v->bounds().width(), v->bounds().height()))
            return {};
        parent = v;
        v = &first;
    }
    auto* image = dynamic_cast<const ImageView*>(v);
    if (!image || !image->coversBoundsOpaquely())
        return {};
    const View* next = nullptr;
    if (!v->subviews().empty())
        next = v->subviews().front().get();
    else if (parent && parent->subviews().size() > 1)
        next = parent->subviews()[1].get();
    return {image, next};
}

// Keeping what shows of a base picture: the bitmap's pixels outside the
// covered rect, as rects of their own. Bounded, as it stays between renders.
constexpr qint64 kMaxKeptBytes = qint64(16) << 20;

struct Kept {
    std::string key;
    QSize size;
    QRect covered;
    std::vector<std::pair<QRect, QImage>> parts;
};

std::mutex g_keptMutex;
Kept g_kept;

// The rects of `area` outside `covered` (which lies within it).
std::vector<QRect> around(const QRect& area, const QRect& covered)
{
    std::vector<QRect> rects{
        QRect(area.left(), area.top(), area.width(), covered.top() - area.top()),
        QRect(area.left(), covered.bottom() + 1, area.width(), area.bottom() - covered.bottom()),
        QRect(area.left(), covered.top(), covered.left() - area.left(), covered.height()),
        QRect(covered.right() + 1, covered.top(), area.right() - covered.right(), covered.height())};
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](const QRect& r) { return r.isEmpty(); }), rects.end());
    return rects;
}

// The bitmap pixels that `next`, drawn right after the base, sets to opaque
// pixels of its picture whatever lies below: its picture's rect on the
// bitmap, less a pixel on each side for the edge pixels that smooth
// scaling may cover only partly. Empty when it is not that kind of draw.
QRect coveredBy(const View* next, QSize bitmapSize, double height)
{
    if (!next || typeid(*next) != typeid(ImageView) || next->isFlipped())
        return {};
    const auto& view = static_cast<const ImageView&>(*next);
    if (!view.image() || !view.image()->isOpaque())
        return {};
    QPainter idle;
    const QRectF device =
        Context(idle, height).inside(view.frame(), view.frame().size, false).toDevice(view.imageRect());
    const int left = static_cast<int>(std::ceil(device.left())) + 1;
    const int top = static_cast<int>(std::ceil(device.top())) + 1;
    const int right = static_cast<int>(std::floor(device.right())) - 1;
    const int bottom = static_cast<int>(std::floor(device.bottom())) - 1;
    if (left >= right || top >= bottom)
        return {};
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & QRect(QPoint(0, 0), bitmapSize);
}

bool restoreKept(const std::string& key, const QRect& covered, QImage& bitmap)
{
    std::lock_guard lock(g_keptMutex);
    if (g_kept.key != key || g_kept.size != bitmap.size() || g_kept.covered != covered)
        return false;
    for (const auto& [rect, pixels] : g_kept.parts)
        for (int y = 0; y < rect.height(); ++y)
            std::memcpy(bitmap.scanLine(rect.top() + y) + rect.left() * 4, pixels.constScanLine(y),
                        static_cast<size_t>(rect.width()) * 4);
    return true;
}

void keep(const std::string& key, const QRect& covered, const QImage& bitmap)
{
    Kept kept{key, bitmap.size(), covered, {}};
    for (const QRect& rect : around(bitmap.rect(), covered))
        kept.parts.emplace_back(rect, bitmap.copy(rect));
    std::lock_guard lock(g_keptMutex);
    std::swap(g_kept, kept);
}

// Puts the base picture into the bitmap, from what was kept of it when the
// same picture is drawn under the same opaque draw again, else decoding
// it. Takes the next draw's pixels into `nextPixels` when it relies on them.
bool drawBase(const Base& base, QImage& bitmap, QImage& nextPixels)
{
    const Image& image = *base.image->image();
    const QRect covered = coveredBy(base.next, bitmap.size(), bitmap.height());
    qint64 shown = 0;
    for (const QRect& rect : around(bitmap.rect(), covered))
        shown += qint64(rect.width()) * rect.height() * 4;
    if (image.sourceKey().empty() || covered.isEmpty() || shown > kMaxKeptBytes)
        return image.decodeInto(bitmap);
    // Only a draw that will happen may be relied on to cover.
    const auto& next = static_cast<const ImageView&>(*base.next);
    nextPixels = next.image()->decode();
    if (nextPixels.isNull() || nextPixels.format() != QImage::Format_RGB32)
        return image.decodeInto(bitmap);
    if (restoreKept(image.sourceKey(), covered, bitmap))
        return true;
    if (!image.decodeInto(bitmap))
        return false;
    keep(image.sourceKey(), covered, bitmap);
    return true;
}

} // namespace

QImage renderToBitmap(View& view)
{
    const Rect area = view.bounds();
    const int width = static_cast<int>(std::lround(area.width()));
    const int height = static_cast<int>(std::lround(area.height()));
    if (width <= 0 || height <= 0)
        return {};
    QImage bitmap = newBitmap(QSize(width, height), QImage::Format_RGB32);
    if (bitmap.isNull())
        return {};
    // A picture that covers everything goes straight into the bitmap: no
    // black fill under it, no bitmap of its own, no copy.
    const Base base = opaqueBase(view);
    QImage nextPixels;
    const bool based = base.image && drawBase(base, bitmap, nextPixels);
    if (!based)
        bitmap.fill(Qt::black);
    QPainter painter(&bitmap);
    Context context(painter, area.height());
    context.setDrawnAlready(based ? base.image : nullptr);
    if (!nextPixels.isNull())
        context.holdPixels(*static_cast<const ImageView&>(*base.next).image(), std::move(nextPixels));
    view.display(context);
    painter.end();
    return bitmap;
}

bool drawOpaqueMosaic(const std::vector<std::shared_ptr<View>>& views, QImage& bitmap)
{
    if (bitmap.isNull() || bitmap.format() != QImage::Format_RGB32)
        return false;
    std::vector<QRect> areas;
    std::vector<const Image*> images;
    QRegion covered;
    qint64 pixels = 0;
    for (const auto& view : views) {
        auto* imageView = dynamic_cast<const ImageView*>(view.get());
        const Rect& frame = view->frame();
        if (!imageView || !imageView->coversBoundsOpaquely() || !view->subviews().empty() ||
            std::round(frame.x()) != frame.x() || std::round(frame.y()) != frame.y())
            return false;
        const int w = static_cast<int>(frame.width()), h = static_cast<int>(frame.height());
        // y up: the frame's top edge counts from the bitmap's bottom.
        const QRect area(static_cast<int>(frame.x()), bitmap.height() - static_cast<int>(frame.y()) - h, w, h);
        areas.push_back(area);
        images.push_back(imageView->image().get());
        covered += area;
        pixels += qint64(w) * h;
    }
    // Covering everything without overlap: the areas add up to the bitmap.
    if (covered != QRegion(bitmap.rect()) || pixels != qint64(bitmap.width()) * bitmap.height())
        return false;
    uchar* memory = bitmap.bits();
    const qsizetype stride = bitmap.bytesPerLine();
    std::vector<char> decoded(areas.size(), 0);
    dispatch::concurrentPerform(areas.size(), [&](size_t i) {
        const QRect& area = areas[i];
        QImage part(memory + area.y() * stride + area.x() * 4, area.width(), area.height(), stride,
                    QImage::Format_RGB32);
        decoded[i] = images[i]->decodeInto(part);
    });
    return std::all_of(decoded.begin(), decoded.end(), [](char ok) { return ok != 0; });
}

} // namespace veloran::graphics
