/*
 * Decodes JPEG bytes with libjpeg-turbo into an RGB image, treating decoder warnings as failures.
 */
#include "tests/support/strict_jpeg.h"

#include <turbojpeg.h>

namespace veloran::test {

QImage decodeJpegStrictly(std::string_view jpeg)
{
    tjhandle handle = tjInitDecompress();
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    QImage image;
    // The header's size lets the pixels be decoded straight into the image's own buffer.
    if (handle && tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
        image = QImage(width, height, QImage::Format_RGB888);
        // TJFLAG_STOPONWARNING turns a warning into failure, and the partly filled image is then
        // dropped for a null one.
        if (tjDecompress2(handle, data, jpeg.size(), image.bits(), width, static_cast<int>(image.bytesPerLine()),
                          height, TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
            image = QImage();
    }
    if (handle)
        tjDestroy(handle);
    return image;
}

} // namespace veloran::test
