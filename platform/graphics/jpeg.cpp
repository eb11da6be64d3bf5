#include "platform/graphics/jpeg.h"

#include "platform/graphics/bitmap.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace veloran::graphics {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFreer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// QImage::Format_RGB32 as bytes in memory.
constexpr int kPixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;

} // namespace

std::optional<std::string> jpegRepresentation(const QImage& image, double compressionFactor)
{
    if (image.isNull())
        return std::nullopt;
    QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (source.isNull())
        return std::nullopt;
    Handle handle(tjInitCompress());
    if (!handle)
        return std::nullopt;
    const int quality = std::clamp(static_cast<int>(std::lround(compressionFactor * 100)), 1, 100);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(handle.get(), source.constBits(), source.width(), static_cast<int>(source.bytesPerLine()),
                         source.height(), kPixelFormat, &out, &size, TJSAMP_420, quality, 0);
    std::unique_ptr<unsigned char, BufferFreer> owned(out);
    if (rc != 0 || !out)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), size);
}

bool looksLikeJpeg(std::string_view bytes)
{
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::optional<QSize> jpegSize(std::string_view bytes)
{
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &width,
                            &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    return QSize(width, height);
}

QImage decodeJpeg(std::string_view bytes)
{
    auto size = jpegSize(bytes);
    if (!size || size->isEmpty())
        return {};
    QImage image = newBitmap(*size, QImage::Format_RGB32);
    if (!decodeJpegInto(bytes, image))
        return {};
    return image;
}

bool decodeJpegInto(std::string_view bytes, QImage& target)
{
    Handle handle(tjInitDecompress());
    if (!handle || target.isNull() || target.format() != QImage::Format_RGB32 || jpegSize(bytes) != target.size())
        return false;
    // A damaged stream still gives what could be decoded (warnings only).
    int rc =
        tjDecompress2(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), target.bits(),
                      target.width(), static_cast<int>(target.bytesPerLine()), target.height(), kPixelFormat, 0);
    return rc == 0 || tjGetErrorCode(handle.get()) == TJERR_WARNING;
}

} // namespace veloran::graphics
