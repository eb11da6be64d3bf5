/*
 * Draws the two named status images as antialiased dots, shaded by a radial gradient, on a
 * transparent square pixmap. Any other name gives a null pixmap.
 */
#include "platform/ui/named_images.h"

#include <QPainter>
#include <QRadialGradient>

namespace veloran::ui {

QPixmap imageNamed(const QString& name, int size)
{
    QColor colour;
    if (name == QLatin1String("NSStatusAvailable"))
        colour = QColor(40, 200, 64);
    else if (name == QLatin1String("NSStatusUnavailable"))
        colour = QColor(230, 60, 60);
    else
        return {};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient centre sits up and left of the middle. At size 14 it is (4.9, 4.9) with radius
    // 9.8.
    QRadialGradient gradient(size * 0.35, size * 0.35, size * 0.7);
    gradient.setColorAt(0, colour.lighter(150));
    gradient.setColorAt(1, colour.darker(115));
    painter.setBrush(gradient);
    painter.setPen(QPen(colour.darker(150), 0.8));
    // The one-pixel inset on each side keeps the 0.8-wide outline from being clipped at the
    // pixmap's edge.
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

} // namespace veloran::ui
