/*
 * Paints the custom controls and decides where their mouse presses go. Box and VisualEffectView
 * draw an antialiased rounded rectangle through fillRounded, and each setter calls update() to
 * repaint. Box, ImageView and VisualEffectView let a press go on to the parent when
 * mouseDownCanMoveWindow says so, and keep it otherwise. Button and ImageView load named images at
 * a size taken from their current geometry.
 */
#include "platform/ui/controls.h"
#include "platform/ui/named_images.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace veloran::ui {
namespace {

void fillRounded(QWidget* widget, const QColor& fill, const QColor& border, double radius)
{
    // A fully transparent fill and border paint nothing.
    if (fill.alpha() == 0 && border.alpha() == 0)
        return;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so a 1-pixel border falls on pixel centres and is not clipped at the
    // widget's edge.
    const QRectF r = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, radius, radius);
}

// A press that may move the window goes on to the window; any other is kept.
void pressed(QMouseEvent* event, bool canMoveWindow)
{
    // An ignored press goes on to the parent widget.
    if (canMoveWindow)
        event->ignore();
    else
        event->accept();
}

} // namespace

TextField::TextField(QWidget* parent) : QLabel(parent) {}

Box::Box(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void Box::setFillColor(const QColor& colour)
{
    m_fill = colour;
    update();
}

void Box::setBorderColor(const QColor& colour)
{
    m_border = colour;
    update();
}

void Box::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void Box::paintEvent(QPaintEvent* event)
{
    fillRounded(this, m_fill, m_border, m_radius);
    // Fill first, then QFrame's own frame on top; with NoFrame set in the constructor, that frame
    // draws nothing unless the shape is changed.
    QFrame::paintEvent(event);
}

void Box::mousePressEvent(QMouseEvent* event)
{
    pressed(event, mouseDownCanMoveWindow());
}

Button::Button(QWidget* parent) : QPushButton(parent) {}

void Button::setImageName(const QString& name)
{
    m_imageName = name;
    // Icon height of at least 14: an icon size of 16 gives 16, and 10 gives 14. A null pixmap from
    // an unknown name clears the icon.
    const QPixmap pixmap = imageNamed(name, qMax(iconSize().height(), 14));
    setIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
}

ImageView::ImageView(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void ImageView::setImageName(const QString& name)
{
    m_imageName = name;
    // The smaller side sets the size, with a floor of 16: 100×40 gives 40, and a view not yet laid
    // out at 0×0 gives 16. The size is fixed when the name is set.
    setPixmap(imageNamed(name, qMax(16, qMin(width(), height()))));
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    pressed(event, mouseDownCanMoveWindow());
}

VisualEffectView::VisualEffectView(QWidget* parent) : QWidget(parent) {}

void VisualEffectView::setTintColor(const QColor& colour)
{
    m_tint = colour;
    update();
}

void VisualEffectView::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void VisualEffectView::paintEvent(QPaintEvent*)
{
    // The border is always a faint white; only the tint and radius can be set.
    fillRounded(this, m_tint, QColor(255, 255, 255, 24), m_radius);
}

void VisualEffectView::mousePressEvent(QMouseEvent* event)
{
    pressed(event, mouseDownCanMoveWindow());
}

} // namespace veloran::ui
