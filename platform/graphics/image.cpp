#include "platform/graphics/image.h"

#include "platform/graphics/bitmap.h"
#include "platform/graphics/context.h"
#include "platform/graphics/jpeg.h"

#include <QImageReader>

#include <algorithm>
#include <cstring>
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

// Lets the pages of a mapped file's bytes before `end` go from memory (the
// system keeps the file cached), so a large picture's file never lies in
// memory whole while it is decoded.
void letGoBefore(std::string_view bytes, size_t end)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t length = end / page * page;
    if (length > 0)
        ::madvise(const_cast<char*>(bytes.data()), length, MADV_DONTNEED);
}

// Reads bytes that stay where they are, letting the pages of a mapped file
// go behind it.
class BytesDevice final : public QIODevice {
public:
    BytesDevice(std::string_view bytes, bool mapped) : m_bytes(bytes), m_mapped(mapped)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(m_bytes.size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        const qint64 n = std::max<qint64>(0, std::min(maxSize, size() - at));
        std::memcpy(data, m_bytes.data() + at, static_cast<size_t>(n));
        constexpr size_t kStep = size_t(1) << 20;
        if (m_mapped && static_cast<size_t>(at + n) >= m_letGo + kStep) {
            m_letGo = static_cast<size_t>(at + n);
            letGoBefore(m_bytes, m_letGo);
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::string_view m_bytes;
    bool m_mapped;
    size_t m_letGo = 0;
};

struct Reader {
    Reader(std::string_view bytes, bool mapped) : device(bytes, mapped) { reader.setDevice(&device); }
    BytesDevice device;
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
    Reader r(bytes, false);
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
    auto image = fromBytes(std::move(file), bytes);
    if (image)
        image->m_mapped = true;
    return image;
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
    if (looksLikeJpeg(m_bytes)) {
        QImage image = decodeJpeg(m_bytes);
        if (m_mapped)
            letGoBefore(m_bytes, m_bytes.size());
        return image;
    }
    Reader r(m_bytes, m_mapped);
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
    if (looksLikeJpeg(m_bytes)) {
        const bool decoded = decodeJpegInto(m_bytes, target);
        if (m_mapped)
            letGoBefore(m_bytes, m_bytes.size());
        return decoded;
    }
    const uchar* memory = target.constBits();
    Reader r(m_bytes, m_mapped);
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
