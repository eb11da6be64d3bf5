#include "platform/graphics/png_reader.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>

namespace veloran::graphics {

namespace {

constexpr png_uint_32 kMaxSide = 16384;
constexpr uint64_t kMaxPixels = 40'000'000;

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Warnings are not errors, and nothing goes to stderr.
void onWarning(png_structp, png_const_charp) {}

// The reader's libpng state and the bytes it walks.
struct Decoder {
    std::string_view bytes;
    size_t at = 0; // of the next byte libpng reads
    png_structp png = nullptr;
    png_infop info = nullptr;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;

    ~Decoder() { png_destroy_read_struct(&png, &info, nullptr); }
};

void readFromBytes(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<Decoder*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->at)
        png_error(png, "Read past end");
    std::memcpy(data, state->bytes.data() + state->at, length);
    state->at += length;
}

// libpng errors longjmp back into the functions below, so their locals are
// all trivially destructible and no C++ frame with destructors is skipped.

// Reads the header and sets up the transforms to Qt's layout; false when
// the file is damaged or of a kind left to Qt's reader.
bool readHeader(Decoder& state)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_read_info(state.png, state.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (depth != 8 || interlace != PNG_INTERLACE_NONE || uint64_t(width) * height > kMaxPixels)
        return false;
    // Qt gives ARGB32 for RGB with a transparent colour.
    const bool rgb = colourType == PNG_COLOR_TYPE_RGB && !png_get_valid(state.png, state.info, PNG_INFO_tRNS);
    if (!rgb && colourType != PNG_COLOR_TYPE_RGB_ALPHA)
        return false;
    // QImage's 32-bit pixels are 0xAARRGGBB words.
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_bgr(state.png);
    else if (!rgb)
        png_set_swap_alpha(state.png);
    if (rgb)
        png_set_filler(state.png, 0xff, Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    // The first row read sets up the transforms and the data stream, so
    // that checkWhole can still change how the stream is checked.
    state.size = QSize(int(width), int(height));
    state.format = rgb ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    return true;
}

bool readAllRows(Decoder& state, const std::function<uchar*(int y)>& rowAt, const std::function<void(int y)>& rowDone)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    for (int y = 0; y < state.size.height(); ++y) {
        png_read_row(state.png, rowAt(y), nullptr);
        if (rowDone)
            rowDone(y);
    }
    // Checks the rest of the data stream and the chunks up to the end.
    png_read_end(state.png, state.info);
    return true;
}

} // namespace

struct PngReader::State : Decoder {};

PngReader::PngReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PngReader::~PngReader() = default;

std::unique_ptr<PngReader> PngReader::open(std::string_view bytes)
{
    auto state = std::make_unique<State>();
    state->bytes = bytes;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!state->png)
        return nullptr;
    state->info = png_create_info_struct(state->png);
    if (!state->info)
        return nullptr;
    png_set_read_fn(state->png, static_cast<Decoder*>(state.get()), readFromBytes);
    png_set_user_limits(state->png, kMaxSide, kMaxSide);
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    png_set_option(state->png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    if (!readHeader(*state))
        return nullptr;
    return std::unique_ptr<PngReader>(new PngReader(std::move(state)));
}

QSize PngReader::size() const
{
    return m_state->size;
}

bool PngReader::checkWhole(const std::function<void(size_t checkedUpTo)>& checkedUpTo)
{
    const std::string_view bytes = m_state->bytes;
    auto big32 = [&](size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    size_t at = 8; // past the signature, which open() checked
    for (;;) {
        if (bytes.size() - at < 12)
            return false;
        const size_t length = big32(at);
        if (length > bytes.size() - at - 12)
            return false;
        // The checksum covers the chunk's type and data.
        uint32_t crc = libdeflate_crc32(0, bytes.data() + at + 4, 4);
        for (size_t done = 0; done < length;) {
            const size_t piece = std::min<size_t>(length - done, 1u << 20);
            crc = libdeflate_crc32(crc, bytes.data() + at + 8 + done, piece);
            done += piece;
            if (checkedUpTo)
                checkedUpTo(at + 8 + done);
        }
        if (crc != big32(at + 8 + length))
            return false;
        if (bytes.substr(at + 4, 4) == "IEND")
            break;
        at += 12 + length;
    }
    png_set_crc_action(m_state->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_IGNORE_ADLER32)
    // The data stream's own checksum guards the same bytes again.
    png_set_option(m_state->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    return true;
}

size_t PngReader::bytesRead() const
{
    return m_state->at;
}

QImage::Format PngReader::format() const
{
    return m_state->format;
}

bool PngReader::readRows(const std::function<uchar*(int y)>& rowAt, const std::function<void(int y)>& rowDone)
{
    return readAllRows(*m_state, rowAt, rowDone);
}

} // namespace veloran::graphics
