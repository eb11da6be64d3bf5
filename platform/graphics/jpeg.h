#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <string_view>

namespace veloran::graphics {

// JPEG data of `image` at `compressionFactor` (0 smallest ... 1 best;
// 0.85 is quality 85); absent when it cannot be encoded.
std::optional<std::string> jpegRepresentation(const QImage& image, double compressionFactor);

bool looksLikeJpeg(std::string_view bytes);
// The pixel size a JPEG declares; absent when its header cannot be read.
std::optional<QSize> jpegSize(std::string_view bytes);
// Decodes JPEG data into an opaque bitmap; a null QImage when it cannot.
QImage decodeJpeg(std::string_view bytes);
// The same pixels straight into `target`, an RGB32 bitmap of the JPEG's
// size (possibly part of a larger one); false when decodeJpeg would give
// nothing.
bool decodeJpegInto(std::string_view bytes, QImage& target);
// Only rows [top, bottom) of those pixels into the same rows of `target`;
// the other rows are left as they are. Decoding stops after the last of
// them, and the rows above are not converted to pixels.
bool decodeJpegRowsInto(std::string_view bytes, QImage& target, int top, int bottom);

} // namespace veloran::graphics
