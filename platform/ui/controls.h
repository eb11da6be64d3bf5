#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

// The controls that the windows use, as the storyboard scenes name them
// (promoted widgets in Qt Designer: header "platform/ui/controls.h").
// Frame, alpha and hidden state are the general view operations of view.h.

namespace veloran::ui {

// A line of text.
class TextField : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString stringValue READ stringValue WRITE setStringValue)
public:
    explicit TextField(QWidget* parent = nullptr);
    QString stringValue() const { return text(); }
    void setStringValue(const QString& value) { setText(value); }
};

// A filled, rounded rectangle that can hold other views (indicator dots,
// panels). Its fill colour is drawn behind its children.
class Box : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
public:
    explicit Box(QWidget* parent = nullptr);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& colour);
    QColor borderColor() const { return m_border; }
    void setBorderColor(const QColor& colour);
    double cornerRadius() const { return m_radius; }
    void setCornerRadius(double radius);

    // Whether a mouse-down here may move the window (in a window movable by
    // its background). Subclasses that answer true let the press through.
    virtual bool mouseDownCanMoveWindow() const { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_fill = Qt::transparent;
    QColor m_border = Qt::transparent;
    double m_radius = 0;
};

// A push button, switch or link. A checkable button is a switch: clicking it
// moves it to its next state before its action runs.
class Button : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
public:
    enum class State { Off = 0, On = 1 };

    explicit Button(QWidget* parent = nullptr);

    State state() const { return isChecked() ? State::On : State::Off; }
    void setState(State state) { setChecked(state == State::On); }
    void setNextState() { setChecked(!isChecked()); }

    // The image by name (named_images.h); an unknown name clears it.
    QString imageName() const { return m_imageName; }
    void setImageName(const QString& name);
    void setImage(const QString& name) { setImageName(name); }

    QString title() const { return text(); }
    void setTitle(const QString& title) { setText(title); }

private:
    QString m_imageName;
};

// A picture; the container of other views where the scene wants one.
class ImageView : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
public:
    explicit ImageView(QWidget* parent = nullptr);
    QString imageName() const { return m_imageName; }
    void setImageName(const QString& name);
    virtual bool mouseDownCanMoveWindow() const { return false; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_imageName;
};

// A translucent panel. The desktop behind a window cannot be blurred here, so
// it is a tinted, rounded veil over what lies beneath it in the window.
class VisualEffectView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor tintColor READ tintColor WRITE setTintColor)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
public:
    explicit VisualEffectView(QWidget* parent = nullptr);
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor& colour);
    double cornerRadius() const { return m_radius; }
    void setCornerRadius(double radius);
    virtual bool mouseDownCanMoveWindow() const { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_tint = QColor(28, 30, 36, 190);
    double m_radius = 0;
};

} // namespace veloran::ui
