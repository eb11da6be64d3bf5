#pragma once

#include <QImage>

namespace veloran::graphics {

// A bitmap of `size` pixels for a large picture. Its memory asks the system
// for huge pages, so filling it takes a few hundred page faults instead of
// tens of thousands; it goes back to the system when the last copy is
// dropped, or is kept for the next bitmap while spares are kept (below).
// The content is undefined. Null when the memory cannot be had.
QImage newBitmap(QSize size, QImage::Format format);

// While on, the memory of dropped bitmaps is kept and handed to the next
// ones, which then need no fresh pages; turning it off gives every kept
// piece back to the system. For a burst of work that makes one large
// bitmap after another.
void keepSpareBitmaps(bool keep);

} // namespace veloran::graphics
