#pragma once

#include <QImage>

namespace veloran::graphics {

// A bitmap of `size` pixels for a large picture. Its memory asks the system
// for huge pages, so filling it takes a few hundred page faults instead of
// tens of thousands, and goes back to the system as soon as the last copy
// is dropped. Content is undefined (zero on first use). Null when it cannot
// be had.
QImage newBitmap(QSize size, QImage::Format format);

} // namespace veloran::graphics
