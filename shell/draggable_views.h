#pragma once

#include "platform/ui/controls.h"

// Views that let a drag starting on them move their window (in a window that
// is movable by its background). Named by the storyboard's scenes; without
// Q_OBJECT, as moc cannot read their names.

class 可拖动图层 : public veloran::ui::ImageView {
public:
    explicit 可拖动图层(QWidget* parent = nullptr) : ImageView(parent) {}
    bool mouseDownCanMoveWindow() const override { return true; }
};

class 可拖动毛玻璃 : public veloran::ui::VisualEffectView {
public:
    explicit 可拖动毛玻璃(QWidget* parent = nullptr) : VisualEffectView(parent) {}
    bool mouseDownCanMoveWindow() const override { return true; }
};

class 可拖动BOX : public veloran::ui::Box {
public:
    explicit 可拖动BOX(QWidget* parent = nullptr) : Box(parent) {}
    bool mouseDownCanMoveWindow() const override { return true; }
};
