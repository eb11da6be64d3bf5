#include "platform/graphics/image.h"

#include "platform/foundation/files.h"
#include "platform/graphics/context.h"
#include "platform/graphics/jpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace veloran::graphics {
namespace {

// Picture files of the program are a few megabytes at most.
constexpr size_t kMaxFileBytes = size_t(128) << 20;

bool acceptableSize(const QSize& size)
{
    return size.isValid() && !size.isEmpty() && size.width() <= Image::kMaxSide && size.height() <= Image::kMaxSide &&
           static_cast<long long>(size.width()) * size.height() <= Image::kMaxPixels;
}

// The declared size, read from the header alone.
std::optional<QSize> declaredSize(const std::string& bytes)
{
    if (looksLikeJpeg(bytes))
        return jpegSize(bytes);
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return std::nullopt;
    QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

} // namespace

std::shared_ptr<Image> Image::fromFile(const std::string& path)
{
    auto bytes = foundation::readFile(path, kMaxFileBytes);
    if (!bytes)
        return nullptr;
    return fromData(std::move(*bytes));
}

std::shared_ptr<Image> Image::fromData(std::string bytes)
{
    auto size = declaredSize(bytes);
    if (!size || !acceptableSize(*size))
        return nullptr;
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = Size{static_cast<double>(size->width()), static_cast<double>(size->height())};
    image->m_bytes = std::move(bytes);
    return image;
}

std::shared_ptr<Image> Image::fromPixels(QImage pixels)
{
    if (pixels.isNull())
        return nullptr;
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = Size{static_cast<double>(pixels.width()), static_cast<double>(pixels.height())};
    image->m_pixels = std::move(pixels);
    return image;
}

std::shared_ptr<Image> Image::withDrawingHandler(Size size, bool flipped, DrawingHandler handler)
{
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = size;
    image->m_flipped = flipped;
    image->m_handler = std::move(handler);
    return image;
}

QImage Image::decode() const
{
    if (!m_pixels.isNull())
        return m_pixels;
    if (m_bytes.empty())
        return {};
    if (looksLikeJpeg(m_bytes))
        return decodeJpeg(m_bytes);
    QByteArray data = QByteArray::fromRawData(m_bytes.data(), static_cast<qsizetype>(m_bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(static_cast<int>(kMaxPixels * 8 / (1 << 20)) + 1);
    QImage image = reader.read();
    // Guards against a header that lied about the size.
    if (image.isNull() || !acceptableSize(image.size()))
        return {};
    return image;
}

void Image::drawInRect(Context& context, const Rect& rect, CompositingOperation operation, double fraction) const
{
    if (fraction <= 0 || m_size.width <= 0 || m_size.height <= 0)
        return;
    if (m_handler) {
        Context inner = context.withOpacity(fraction).inside(rect, m_size, m_flipped);
        m_handler(inner, Rect(0, 0, m_size.width, m_size.height));
        return;
    }
    QImage pixels = context.pixelsOf(*this);
    if (!pixels.isNull())
        context.drawPixels(pixels, rect, operation, fraction);
}

} // namespace veloran::graphics
