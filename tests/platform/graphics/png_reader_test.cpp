/*
 * Tests PngReader against Qt's own PNG reader: files written by libpng in chosen colour types,
 * depths, interlacing and colour-space chunks are read by both and must match byte for byte.
 * readAll drives readRows with two callbacks, one handing out the scan line for row y and one told
 * when row y is finished, and records each row number they see. Other cases check which kinds and
 * sizes PngReader::open turns down. Further cases check how many rows come out of cut or corrupted
 * files, and what checkWhole reports for them.
 */
#include "platform/graphics/png_reader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QImageReader>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

using namespace veloran::graphics;

namespace {

// What a test PNG is made of.
struct Kind {
    const char* name;
    int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    int depth = 8;
    int interlace = PNG_INTERLACE_NONE;
    const char* chunk = nullptr; // an ancillary chunk the file must carry
    // Called after IHDR and any PLTE are set and before png_write_info, so the chunk goes into the
    // file's header part.
    void (*addChunk)(png_structp, png_infop) = nullptr;
    // Only used for 8-bit RGBA: every alpha becomes 255 in place of the diagonal sweep.
    bool opaque = false;
};

// libpng's write callback; the io pointer is the std::string given to png_set_write_fn, so each
// piece of output is appended in the order libpng writes it.
void appendTo(png_structp png, png_bytep data, size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A PNG of `kind` written by libpng: random samples, and alpha sweeping
// every value along the diagonals. With `rowsWritten` below `height` the
// file stops after those rows' data.
std::string writePng(const Kind& kind, int width, int height, int rowsWritten = -1)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The flush callback does nothing, since the output is already in memory.
    png_set_write_fn(png, &out, appendTo, [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), kind.depth, kind.colourType, kind.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The seed depends on the size alone, so every kind at one size gets the same stream; for
    // example, 257 x 37 seeds 257*31+37 = 8004.
    std::mt19937 random(unsigned(width * 31 + height));
    // A full palette is drawn for every colour type, so the row samples start at the same point in
    // the stream whatever the type.
    std::vector<png_color> palette(256);
    for (png_color& colour : palette)
        colour = {png_byte(random()), png_byte(random()), png_byte(random())};
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (kind.addChunk)
        kind.addChunk(png, info);
    png_write_info(png, info);
    // For Adam7 this returns 7 and each pass is fed every full row, with libpng picking that
    // pass's pixels; otherwise it returns 1.
    const int passes = png_set_interlace_handling(png);
    const int rows = rowsWritten < 0 ? height : rowsWritten;
    // Bytes per row from the IHDR; for example, 257 pixels of 8-bit RGBA is 1028.
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < rows; ++y) {
            for (png_byte& sample : row)
                sample = png_byte(random());
            // Alpha is x+y cut to a byte, so it is constant along each diagonal, and a 257-wide
            // row holds every value from 0 to 255.
            if (kind.colourType == PNG_COLOR_TYPE_RGB_ALPHA && kind.depth == 8)
                for (int x = 0; x < width; ++x)
                    row[size_t(x) * 4 + 3] = kind.opaque ? 255 : png_byte(x + y);
            png_write_row(png, row.data());
        }
    }
    // A cut-short file gets its compressed rows flushed out as IDAT data and ends there, without
    // the end chunk.
    if (rows < height)
        png_write_flush(png);
    else
        png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Encodes with Qt's PNG writer into memory; a failed save fails the test but still returns the
// bytes.
std::string qtWritten(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "png"));
    return bytes.toStdString();
}

QImage qtRead(const std::string& bytes)
{
    // fromRawData makes no copy, so `bytes` must outlive the read, which it does inside this call.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

struct Read {
    QImage image;
    bool ok = false;
    // `asked` is filled by the first callback, `done` by the second.
    std::vector<int> asked, done; // the rows handed out and reported, in call order
};

Read readAll(PngReader& reader)
{
    Read read;
    // Size and format come from the reader. The marker fill means any row the reader never writes
    // differs from Qt's image.
    read.image = QImage(reader.size(), reader.format());
    read.image.fill(0x12345678);
    read.ok = reader.readRows(
        [&](int y) {
            read.asked.push_back(y);
            return read.image.scanLine(y);
        },
        [&](int y) { read.done.push_back(y); });
    return read;
}

// The first of the first `rows` rows where the two differ in any byte; -1
// when none does.
int firstDifferentRow(const QImage& a, const QImage& b, int rows)
{
    // Compares width*4 bytes per row, so both images must be 32-bit and equally wide; only the
    // first `rows` count, which lets partial reads be compared.
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return y;
    return -1;
}

void expectRowsInOrder(const std::vector<int>& rows, int count)
{
    // A negative count gives an empty list.
    std::vector<int> expected(size_t(std::max(count, 0)));
    for (size_t y = 0; y < expected.size(); ++y)
        expected[y] = int(y);
    EXPECT_EQ(rows, expected);
}

// Reads `bytes` with PngReader and Qt: the same format and the same bytes.
void expectAsQtReads(const std::string& bytes, QImage::Format format)
{
    // The file must be accepted. Both readers must give `format`, and the rows must be both handed
    // out and finished exactly once each, from 0 to height-1, in order.
    auto reader = PngReader::open(bytes);
    ASSERT_TRUE(reader);
    const QImage qt = qtRead(bytes);
    ASSERT_FALSE(qt.isNull());
    EXPECT_EQ(reader->format(), format);
    EXPECT_EQ(qt.format(), format);
    ASSERT_EQ(reader->size(), qt.size());
    Read read = readAll(*reader);
    EXPECT_TRUE(read.ok);
    expectRowsInOrder(read.asked, qt.height());
    expectRowsInOrder(read.done, qt.height());
    EXPECT_EQ(firstDifferentRow(read.image, qt, qt.height()), -1);
}

void fileGamma1(png_structp png, png_infop info)
{
    png_set_gAMA(png, info, 1.0);
}

void fileGamma08(png_structp png, png_infop info)
{
    png_set_gAMA(png, info, 0.8);
}

void srgbIntent(png_structp png, png_infop info)
{
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
}

void oddChromaticities(png_structp png, png_infop info)
{
    png_set_cHRM(png, info, 0.3127, 0.329, 0.7, 0.3, 0.2, 0.7, 0.14, 0.05);
}

void adobeProfile(png_structp png, png_infop info)
{
    // Static, so the profile's bytes are built once and stay alive while libpng copies them.
    static const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    png_set_iCCP(png, info, "Adobe RGB", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(profile.data()),
                 png_uint_32(profile.size()));
}

} // namespace

// Qt leaves the pixels of files with colour-space chunks as they are, so
// those are read too, to the same bytes.
TEST(PngReader, GivesTheBytesQtsReaderGives)
{
    // RGB files must come out as RGB32, all others as ARGB32. The 257-pixel width lets the alpha
    // sweep cover every value, and 1 x 1 is the smallest image.
    const Kind kinds[] = {
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA},
        {"opaque RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, nullptr, nullptr, true},
        {"RGB", PNG_COLOR_TYPE_RGB},
        {"RGBA gamma 1.0", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, "gAMA", fileGamma1},
        {"RGB gamma 0.8", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, "gAMA", fileGamma08},
        {"RGBA sRGB", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, "sRGB", srgbIntent},
        {"RGB chromaticities", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, "cHRM", oddChromaticities},
        {"RGBA ICC profile", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, "iCCP", adobeProfile},
    };
    for (const Kind& kind : kinds) {
        for (QSize size : {QSize(257, 37), QSize(1, 1)}) {
            SCOPED_TRACE(testing::Message() << kind.name << " " << size.width() << "x" << size.height());
            const std::string bytes = writePng(kind, size.width(), size.height());
            if (kind.chunk) {
                // Makes sure libpng really wrote the chunk, so the case tests what its name says.
                ASSERT_NE(bytes.find(kind.chunk), std::string::npos);
            }
            expectAsQtReads(bytes,
                            kind.colourType == PNG_COLOR_TYPE_RGB ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        }
    }
    // Files as Qt's writer makes them.
    QImage argb(300, 20, QImage::Format_ARGB32);
    // qRgba keeps the low 8 bits of each value, so the products larger than 255 wrap.
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            argb.setPixel(x, y, qRgba(x * 7, y * 11, x + y, x));
    SCOPED_TRACE("written by Qt");
    expectAsQtReads(qtWritten(argb), QImage::Format_ARGB32);
    // Converted to RGB32 so that Qt writes a file without alpha.
    expectAsQtReads(qtWritten(argb.convertToFormat(QImage::Format_RGB32)), QImage::Format_RGB32);
}

TEST(PngReader, GivesTheBundlePicturesAsQtDoes)
{
    const QDir resources(QStringLiteral(VELORAN_BUILD_DIR "/Veloran.app/Contents/Resources"));
    const QStringList names = resources.entryList({QStringLiteral("*.png")}, QDir::Files);
    // Skips rather than fails when the build made no bundle pictures.
    if (names.isEmpty())
        GTEST_SKIP() << "no built bundle";
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(resources.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const std::string_view view(bytes.constData(), size_t(bytes.size()));
        auto reader = PngReader::open(view);
        ASSERT_TRUE(reader);
        const QImage qt = qtRead(std::string(view));
        // The expected format here is whatever Qt gives, not a fixed one.
        EXPECT_EQ(reader->format(), qt.format());
        ASSERT_EQ(reader->size(), qt.size());
        Read read = readAll(*reader);
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(firstDifferentRow(read.image, qt, qt.height()), -1);
    }
}

TEST(PngReader, LeavesOtherKindsAndSizesToQt)
{
    // The large ones only with their first row, which comes before the
    // reader judges the file.
    const struct {
        Kind kind;
        int width, height;
        bool taken;
    } cases[] = {
        {{"palette", PNG_COLOR_TYPE_PALETTE}, 16, 16, false},
        {{"gray", PNG_COLOR_TYPE_GRAY}, 16, 16, false},
        {{"gray+alpha", PNG_COLOR_TYPE_GRAY_ALPHA}, 16, 16, false},
        {{"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16}, 16, 16, false},
        {{"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16}, 16, 16, false},
        {{"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7}, 16, 16, false},
        {{"interlaced RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7}, 16, 16, false},
        {{"RGB with a transparent colour", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, "tRNS",
          [](png_structp png, png_infop info) {
              // Fields are index, red, green, blue, gray: the transparent colour is red 10, green
              // 20, blue 30.
              png_color_16 colour{0, 10, 20, 30, 0};
              png_set_tRNS(png, info, nullptr, 0, &colour);
          }},
         16,
         16,
         false},
        {{"widest"}, 16384, 2, true},
        {{"too wide"}, 16385, 2, false},
        {{"too tall", PNG_COLOR_TYPE_RGB}, 2, 16385, false},
        {{"most pixels", PNG_COLOR_TYPE_RGB}, 6400, 6250, true},
        {{"too many pixels", PNG_COLOR_TYPE_RGB}, 6400, 6251, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.name);
        // Taller files get only their first row, flushed, which keeps the large cases small.
        const std::string bytes = writePng(c.kind, c.width, c.height, c.height > 16 ? 1 : -1);
        if (c.kind.chunk) {
            ASSERT_NE(bytes.find(c.kind.chunk), std::string::npos);
        }
        if (c.height <= 16) {
            // Shows the file is sound, so a refusal is about its kind rather than about damage.
            EXPECT_FALSE(qtRead(bytes).isNull()) << "a sound file";
        }
        auto reader = PngReader::open(bytes);
        EXPECT_EQ(bool(reader), c.taken);
        if (reader) {
            EXPECT_EQ(reader->size(), QSize(c.width, c.height));
        }
    }
}

TEST(PngReader, DamagedDataFailsAfterTheRowsBeforeIt)
{
    const int width = 300, height = 200;
    const std::string intact = writePng({"RGBA"}, width, height);
    // find locates the first chunk's type; 4 bytes earlier is its length field, and its data
    // starts at idat + 8.
    const size_t idat = intact.find("IDAT") - 4; // its length field
    // A second IDAT lets cuts leave whole chunks before the damaged one.
    ASSERT_NE(intact.find("IDAT", idat + 8), std::string::npos) << "several IDAT chunks";
    const QImage expected = qtRead(intact);
    ASSERT_FALSE(expected.isNull());

    std::string flipped = intact;
    // Flips a bit 4000 bytes into the first chunk's data, so that chunk's checksum no longer fits.
    flipped[idat + 8 + 4000] ^= 0x20;
    // A damaged zlib header under a checksum that fits.
    std::string badStream = intact;
    // Changing the zlib header's first byte by 1 changes first*256+second by 256, which is no
    // multiple of 31, so zlib's header check fails.
    badStream[idat + 8] ^= 0x01;
    const uint32_t length = uint32_t(uchar(intact[idat])) << 24 | uint32_t(uchar(intact[idat + 1])) << 16 |
                            uint32_t(uchar(intact[idat + 2])) << 8 | uchar(intact[idat + 3]);
    // The CRC covers the type and data, 4 + length bytes from idat + 4; it is written big-endian
    // right after the data, so only zlib sees the damage.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(badStream.data() + idat + 4), uInt(4 + length));
    for (int i = 0; i < 4; ++i)
        badStream[idat + 8 + length + size_t(i)] = char(crc >> (24 - 8 * i));

    const struct {
        const char* name;
        std::string bytes;
        bool opens;
        int minRows, maxRows; // delivered
        bool rowsIntact;
        bool chunksWhole; // every chunk there with a checksum that fits
    } cases[] = {
        {"nothing", "", false, 0, 0, true, false},
        {"signature only", intact.substr(0, 8), false, 0, 0, true, false},
        {"cut in the header", intact.substr(0, 20), false, 0, 0, true, false},
        {"garbage after the header", intact.substr(0, 33) + std::string(64, '\xAB'), false, 0, 0, true, false},
        {"cut in the first data chunk", intact.substr(0, idat + 8 + 100), true, 0, 0, true, false},
        {"cut halfway", intact.substr(0, intact.size() / 2), true, 1, height - 1, true, false},
        {"cut before the end chunk", intact.substr(0, intact.size() - 12), true, height, height, true, false},
        {"cut in the end chunk", intact.substr(0, intact.size() - 1), true, height, height, true, false},
        {"flipped byte in a data chunk", flipped, true, 0, height - 1, false, false},
        {"damaged zlib stream", badStream, true, 0, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = PngReader::open(c.bytes);
        ASSERT_EQ(bool(reader), c.opens);
        if (!reader)
            continue;
        Read read = readAll(*reader);
        // Every case fails, including those that deliver every row, since each file is incomplete
        // or damaged.
        EXPECT_FALSE(read.ok);
        const int delivered = int(read.done.size());
        EXPECT_GE(delivered, c.minRows);
        EXPECT_LE(delivered, c.maxRows);
        // Finished rows must run from 0 up without gaps.
        expectRowsInOrder(read.done, delivered);
        if (c.rowsIntact) {
            // The flipped case is skipped, since rows decoded from damaged data need not match.
            EXPECT_EQ(firstDifferentRow(read.image, expected, delivered), -1);
        }
        // A fresh reader, since this one has already been read; every case that gets here has
        // opened.
        EXPECT_EQ(PngReader::open(c.bytes)->checkWhole(), c.chunksWhole);
    }
    // A whole file checked first still reads to the last row.
    auto reader = PngReader::open(intact);
    ASSERT_TRUE(reader && reader->checkWhole());
    Read read = readAll(*reader);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(firstDifferentRow(read.image, expected, height), -1);
}
