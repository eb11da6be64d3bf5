#pragma once

#include <QImage>

#include <optional>
#include <string>

namespace veloran::graphics {

// JPEG data of `image` at `compressionFactor` (0 smallest ... 1 best;
// 0.85 is quality 85); absent when it cannot be encoded.
std::optional<std::string> jpegRepresentation(const QImage& image, double compressionFactor);

bool looksLikeJpeg(const std::string& bytes);
// The pixel size a JPEG declares; absent when its header cannot be read.
std::optional<QSize> jpegSize(const std::string& bytes);
// Decodes JPEG data into an opaque bitmap; a null QImage when it cannot.
QImage decodeJpeg(const std::string& bytes);

} // namespace veloran::graphics
