#include "platform/graphics/view.h"

#include "platform/dispatch/queue.h"
#include "platform/graphics/bitmap.h"

#include <QRegion>

#include <algorithm>
#include <cmath>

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
// the origin: through plain views that fill their superview exactly, to
// the first image view.
const ImageView* opaqueBase(const View& view)
{
    const View* v = &view;
    while (!v->drawsContent() && !v->subviews().empty()) {
        const View& first = *v->subviews().front();
        if (first.isFlipped() || first.frame() != Rect(0, 0, v->bounds().width(), v->bounds().height()))
            return nullptr;
        v = &first;
    }
    auto* image = dynamic_cast<const ImageView*>(v);
    return image && image->coversBoundsOpaquely() ? image : nullptr;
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
    const ImageView* base = opaqueBase(view);
    if (!base || !base->image()->decodeInto(bitmap)) {
        base = nullptr;
        bitmap.fill(Qt::black);
    }
    QPainter painter(&bitmap);
    Context context(painter, area.height());
    context.setDrawnAlready(base);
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
