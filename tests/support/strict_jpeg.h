#pragma once

#include <QImage>

#include <string_view>

namespace veloran::test {

// Decodes a JPEG, failing on anything libjpeg-turbo would only warn about (a
// bad Huffman code, a premature end), which the program's decoder lets pass.
// A null image when it does not decode cleanly.
QImage decodeJpegStrictly(std::string_view jpeg);

} // namespace veloran::test
