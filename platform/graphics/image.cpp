#include "platform/graphics/image.h"

#include "platform/graphics/bitmap.h"
#include "platform/graphics/context.h"
#include "platform/graphics/jpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veloran::graphics {
namespace {

// Picture files of the program are a few megabytes at most.
constexpr size_t kMaxFileBytes = size_t(128) << 20;

bool acceptableSize(const QSize& size)
{
    return size.isValid() && !size.isEmpty() && size.width() <= Image::kMaxSide && size.height() <= Image::kMaxSide &&
           static_cast<long long>(size.width()) * size.height() <= Image::kMaxPixels;
}

// A whole regular file mapped read-only; unmapped with the last owner.
class MappedFile {
public:
    static std::shared_ptr<const MappedFile> open(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        void* address = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<size_t>(st.st_size) <= kMaxFileBytes)
            address = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (address == MAP_FAILED)
            return nullptr;
        return std::shared_ptr<const MappedFile>(new MappedFile(address, static_cast<size_t>(st.st_size)));
    }
    ~MappedFile() { ::munmap(m_address, m_length); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {static_cast<const char*>(m_address), m_length}; }

private:
    MappedFile(void* address, size_t length) : m_address(address), m_length(length) {}
    void* m_address;
    size_t m_length;
};

// A reader over bytes that stay where they are.
struct Reader {
    explicit Reader(std::string_view bytes)
        : data(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))), buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

struct Header {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
};

// The declared size and the format decoding gives, from the header alone.
std::optional<Header> readHeader(std::string_view bytes)
{
    if (looksLikeJpeg(bytes)) {
        auto size = jpegSize(bytes);
        if (!size)
            return std::nullopt;
        return Header{*size, QImage::Format_RGB32};
    }
    Reader r(bytes);
    if (!r.reader.canRead())
        return std::nullopt;
    QSize size = r.reader.size();
    if (!size.isValid())
        return std::nullopt;
    return Header{size, r.reader.imageFormat()};
}

} // namespace

std::shared_ptr<Image> Image::fromFile(const std::string& path)
{
    auto file = MappedFile::open(path);
    if (!file)
        return nullptr;
    const std::string_view bytes = file->bytes();
    return fromBytes(std::move(file), bytes);
}

std::shared_ptr<Image> Image::fromData(std::string bytes)
{
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    const std::string_view view = *owned;
    return fromBytes(std::move(owned), view);
}

std::shared_ptr<Image> Image::fromBytes(std::shared_ptr<const void> owner, std::string_view bytes)
{
    auto header = readHeader(bytes);
    if (!header || !acceptableSize(header->size))
        return nullptr;
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = Size{static_cast<double>(header->size.width()), static_cast<double>(header->size.height())};
    image->m_format = header->format;
    image->m_bytesOwner = std::move(owner);
    image->m_bytes = bytes;
    return image;
}

std::shared_ptr<Image> Image::fromPixels(QImage pixels)
{
    if (pixels.isNull())
        return nullptr;
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = Size{static_cast<double>(pixels.width()), static_cast<double>(pixels.height())};
    image->m_format = pixels.format();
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
    Reader r(m_bytes);
    // Large pictures go straight into memory that faults in few pages.
    QImage image = newBitmap(QSize(static_cast<int>(m_size.width), static_cast<int>(m_size.height)), m_format);
    r.reader.setAllocationLimit(static_cast<int>(kMaxPixels * 8 / (1 << 20)) + 1);
    if (!r.reader.read(&image))
        return {};
    // Guards against a header that lied about the size.
    if (image.isNull() || !acceptableSize(image.size()))
        return {};
    return image;
}

bool Image::decodeInto(QImage& target) const
{
    if (m_bytes.empty() || target.isNull() || target.format() != m_format ||
        target.size() != QSize(static_cast<int>(m_size.width), static_cast<int>(m_size.height)))
        return false;
    if (looksLikeJpeg(m_bytes))
        return decodeJpegInto(m_bytes, target);
    const uchar* memory = target.constBits();
    Reader r(m_bytes);
    // A reader that wants another size or format makes a new image: then
    // nothing (or not all) went into `target`'s memory.
    return r.reader.read(&target) && target.constBits() == memory;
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
