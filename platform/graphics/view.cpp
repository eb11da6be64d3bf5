#include "platform/graphics/view.h"

#include <algorithm>
#include <cmath>

namespace veloran::graphics {

void View::drawRect(Context&, const Rect&) {}

void View::display(Context& context)
{
    drawRect(context, bounds());
    for (const auto& subview : m_subviews) {
        Context inner = context.inside(subview->frame(), subview->frame().size, subview->isFlipped());
        subview->display(inner);
    }
}

void ImageView::scaleUnitSquareToSize(Size)
{
    m_fillsFrame = true;
}

void ImageView::drawRect(Context& context, const Rect&)
{
    if (!m_image)
        return;
    const Rect area = bounds();
    if (m_fillsFrame) {
        m_image->drawInRect(context, area);
        return;
    }
    const Size size = m_image->size();
    if (size.width <= 0 || size.height <= 0)
        return;
    const double scale = std::min({1.0, area.width() / size.width, area.height() / size.height});
    const double w = size.width * scale;
    const double h = size.height * scale;
    m_image->drawInRect(context, Rect((area.width() - w) / 2, (area.height() - h) / 2, w, h));
}

QImage renderToBitmap(View& view)
{
    const Rect area = view.bounds();
    const int width = static_cast<int>(std::lround(area.width()));
    const int height = static_cast<int>(std::lround(area.height()));
    if (width <= 0 || height <= 0)
        return {};
    QImage bitmap(width, height, QImage::Format_RGB32);
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::black);
    QPainter painter(&bitmap);
    Context context(painter, area.height());
    view.display(context);
    painter.end();
    return bitmap;
}

} // namespace veloran::graphics
