#pragma once

#include <QPixmap>
#include <QString>

namespace veloran::ui {

// The small images the windows ask for by name: "NSStatusAvailable" (a green
// dot) and "NSStatusUnavailable" (a red dot). A null pixmap for other names.
QPixmap imageNamed(const QString& name, int size = 14);

} // namespace veloran::ui
