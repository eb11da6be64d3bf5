/*
 * Tests the graphics layer against Qt's own drawing and decoding. They check a row blender bit for
 * bit against QPainter, render view trees to bitmaps and compare them with painting by hand, and
 * check image loading on bad, oversized, cut and changed files, one-shot handed-over pixels, and
 * the JPEG band encoder and row decoder. Helpers in the anonymous namespaces build solid,
 * patterned and random images, encode them, and forge PNG and JPEG headers that declare chosen
 * sizes. Several tests turn keepSpareBitmaps on so bitmap memory is reused, whiten it through
 * newBitmap, and turn it off again at the end. Frames are y-up, so each is turned into top-left
 * coordinates by subtracting from the bitmap's height.
 */
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/blend.h"
#include "platform/graphics/image.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/view.h"
#include "tests/support/strict_jpeg.h"
#include "tests/support/temp_library.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace veloran;
using namespace veloran::graphics;

namespace {

QImage solid(int w, int h, QColor c)
{
    // ARGB32 is straight alpha, so fill stores the colour's alpha unchanged, not premultiplied.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

std::string encoded(const QImage& image, const char* format)
{
    // Encodes into memory through a QBuffer, and the format string picks Qt's writer; the save
    // result is not checked.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Bitwise CRC-32 as PNG chunks carry it: the register starts all ones, one byte is folded in at a
// time, and the result is inverted.
uint32_t crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        // (0u - (crc & 1u)) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only then, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(std::string& s, size_t at, uint32_t v)
{
    // Most significant byte first, into bytes s must already hold, since it indexes rather than
    // appends; e.g. 20000 = 0x00004E20 becomes 00 4E 20 after a leading 00.
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// A PNG whose header declares width × height, with a valid checksum.
std::string pngDeclaring(uint32_t width, uint32_t height)
{
    // A real 4×4 PNG, so every chunk but the patched header stays valid; after the 8-byte
    // signature, IHDR's length sits at 8, its type at 12, width at 16 and height at 20.
    std::string png = encoded(solid(4, 4, Qt::red), "png");
    putBig32(png, 16, width);
    putBig32(png, 20, height);
    // The CRC covers the type and the 13 data bytes, 17 bytes from 12, and is stored right after
    // them at 29; with a stale checksum a reader could refuse the file before it ever looks at the
    // size.
    putBig32(png, 29, crc32(png.substr(12, 17))); // "IHDR" and its 13 bytes
    return png;
}

// A JPEG whose frame header declares width × height.
std::string jpegDeclaring(uint16_t width, uint16_t height)
{
    // Assumes the encoder succeeds and writes a baseline frame marker FF C0. After the marker come
    // two length bytes and one precision byte, so height is at sof+5..6 and width at sof+7..8,
    // both big-endian.
    std::string jpeg = *jpegRepresentation(solid(16, 16, Qt::red), 0.85);
    size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

std::shared_ptr<ImageView> imageView(QImage pixels, const Rect& frame)
{
    // The view gets its frame at construction and the image from raw pixels.
    auto view = std::make_shared<ImageView>(frame);
    view->setImage(Image::fromPixels(std::move(pixels)));
    return view;
}

// The bounding box (top-left system) of the pixels of `colour`.
QRect boxOf(const QImage& image, QColor colour)
{
    // A null QRect OR-ed with a 1×1 rect gives the 1×1, so a colour never found leaves a null box.
    // Matching is exact, so blended edge pixels of a nearby colour are not counted.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Straight-alpha content with every alpha from clear to opaque.
QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // Every channel wraps through &255. Alpha is (13x + y) mod 256, and 13 is odd, so any 256
    // consecutive x in a row give all 256 alphas, from clear (x = 0, y = 0) to opaque.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 255, (y * 3) & 255, (x + y) & 255, (x * 13 + y) & 255));
    return image;
}

} // namespace

// Random colours and every alpha from clear to opaque, straight alpha.
QImage randomPattern(int w, int h, unsigned seed)
{
    // A fixed seed gives the same picture on every run, so failures can be reproduced.
    std::mt19937 random(seed);
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Writes whole QRgb words, alpha in the top byte: 24 random colour bits with alpha (x +
        // 7y) & 255, so each row cycles through every alpha.
        for (int x = 0; x < w; ++x)
            line[x] = (random() & 0x00ffffffu) | (uint((x + y * 7) & 255) << 24);
    }
    return image;
}

// blendOver is given one row at a time with a repeat count, and must give the very bytes of that
// many successive QPainter draws, for an opaque or a premultiplied destination, a straight or a
// premultiplied source, and each instruction choice.
TEST(Blend, GivesExactlyWhatRepeatedPainterDrawsGive)
{
    // An odd width, so that the last pixels of a row take the plain path.
    const QImage straight = randomPattern(1027, 9, 1);
    // The same colours premultiplied; the flag passed to blendOver tells it which layout the
    // source row holds.
    const QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (QImage::Format destinationFormat : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        const QImage destination = randomPattern(1027, 9, 2).convertToFormat(destinationFormat);
        for (const QImage* source : {&straight, &premultiplied}) {
            for (int times : {1, 2, 4}) {
                // QPainter's default SourceOver. The painter's scope closes before the comparison
                // so that its drawing is finished.
                QImage expected = destination.copy();
                {
                    QPainter painter(&expected);
                    for (int i = 0; i < times; ++i)
                        painter.drawImage(QPoint(0, 0), *source);
                }
                for (auto instructions : {BlendInstructions::Best, BlendInstructions::Sse2, BlendInstructions::Plain}) {
                    QImage blended = destination.copy();
                    // Rows are blended one by one, in the destination's own format; the same call
                    // must serve RGB32 and premultiplied rows.
                    for (int y = 0; y < blended.height(); ++y)
                        blendOver(reinterpret_cast<QRgb*>(blended.scanLine(y)),
                                  reinterpret_cast<const QRgb*>(source->constScanLine(y)), blended.width(), times,
                                  source == &premultiplied, instructions);
                    // QImage == compares format and every pixel, so one differing bit in any
                    // channel fails.
                    EXPECT_TRUE(blended == expected)
                        << "destination format " << destinationFormat << ", premultiplied "
                        << (source == &premultiplied) << ", " << times << " draws, instructions " << int(instructions);
                }
            }
        }
    }
}

TEST(Views, LargeDrawsGiveExactlyWhatOnePainterGives)
{
    // Big enough to be shared out by bands; placed off the origin and
    // partly outside the bitmap on each side in turn. The overlay is drawn
    // four times in a row, held three ways: as a file's bytes (blended row
    // by row as it decodes), as pixels, and as premultiplied pixels.
    const QImage background = pattern(1300, 1100).convertToFormat(QImage::Format_RGB32);
    const QImage overlay = randomPattern(1203, 1000, 3);
    const std::string overlayPng = encoded(overlay, "png");
    // Top-left positions. At (150,150) the 1203×1000 overlay runs past the right edge (1353 >
    // 1300) and the bottom (1150 > 1100); the other two push it off the left by 70 and off the top
    // by 30.
    for (QPoint at : {QPoint(150, 150), QPoint(-70, 0), QPoint(0, -30)}) {
        for (int held = 0; held < 3; ++held) {
            // Decoded from files' bytes, as the program's pictures are: the
            // background goes straight into the bitmap.
            View root(Rect(0, 0, 1300, 1100));
            auto backgroundView = std::make_shared<ImageView>(Rect(0, 0, 1300, 1100));
            backgroundView->setImage(Image::fromData(encoded(background, "png")));
            root.addSubview(backgroundView);
            // held 0 decodes the PNG bytes, 1 uses straight pixels, 2 premultiplied ones; all must
            // render identically.
            auto overlayImage =
                held == 0 ? Image::fromData(overlayPng)
                          : Image::fromPixels(held == 1 ? overlay
                                                        : overlay.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            for (int i = 0; i < 4; ++i) {
                // y up: the frame's bottom edge counts from the bitmap's.
                auto view = std::make_shared<ImageView>(Rect(at.x(), 1100 - at.y() - 1000, 1203, 1000));
                view->setImage(overlayImage);
                root.addSubview(view);
            }
            // Starts black, as renderToBitmap leaves undrawn pixels.
            QImage expected(1300, 1100, QImage::Format_RGB32);
            expected.fill(Qt::black);
            {
                QPainter painter(&expected);
                painter.drawImage(QPoint(0, 0), background);
                for (int i = 0; i < 4; ++i)
                    painter.drawImage(at, overlay);
            }
            EXPECT_TRUE(renderToBitmap(root) == expected) << "at " << at.x() << "," << at.y() << ", held " << held;
        }
    }
}

TEST(Views, ADamagedTranslucentPictureDrawsNothingOfIt)
{
    const QImage background = pattern(1200, 1000).convertToFormat(QImage::Format_RGB32);
    const std::string intact = encoded(randomPattern(1200, 1000, 4), "png");
    std::string flipped = intact;
    // Flips one bit of the middle byte, keeping the length, so the file still opens but its data
    // no longer checks out.
    flipped[intact.size() / 2] ^= 0x20;
    // Two kinds of damage: the stream cut at half, and the bit flip.
    for (const std::string& damaged : {intact.substr(0, intact.size() / 2), flipped}) {
        View root(Rect(0, 0, 1200, 1000));
        root.addSubview(imageView(background, Rect(0, 0, 1200, 1000)));
        auto overlay = Image::fromData(damaged);
        // The header is intact, so fromData must still accept the picture; the damage only shows
        // while decoding.
        ASSERT_TRUE(overlay);
        for (int i = 0; i < 4; ++i) {
            auto view = std::make_shared<ImageView>(Rect(0, 0, 1200, 1000));
            view->setImage(overlay);
            root.addSubview(view);
        }
        // Exactly the background: drawing must not keep rows decoded before the damage was found.
        EXPECT_TRUE(renderToBitmap(root) == background) << "no rows of it, not the rows before the damage";
    }
}

TEST(Views, ReusedBitmapMemoryStillStartsBlack)
{
    // With spare bitmaps kept, the white 1500² render leaves its memory to be reused by the next
    // render.
    keepSpareBitmaps(true);
    {
        View covered(Rect(0, 0, 1500, 1500));
        covered.addSubview(imageView(solid(1500, 1500, Qt::white), Rect(0, 0, 1500, 1500)));
        EXPECT_EQ(renderToBitmap(covered).pixelColor(700, 700), QColor(Qt::white));
    }
    View empty(Rect(0, 0, 1500, 1500));
    QImage bitmap = renderToBitmap(empty);
    keepSpareBitmaps(false);
    // A black box covering the whole 1500×1500 bitmap means every pixel was cleared, with no white
    // left from the reused memory.
    EXPECT_EQ(boxOf(bitmap, Qt::black), QRect(0, 0, 1500, 1500));
}

TEST(Views, APictureUnderAnOpaqueOneShowsExactlyAsDrawnInFull)
{
    // A background file, then an opaque picture stretched over most of it
    // at fractional points and partly off the top, as the wallpaper draws
    // the Earth over its background. What shows of the background is kept
    // between renders. Bitmap memory is reused and made white before each
    // render, so any pixel left undrawn would show white.
    test::TempFolder folder;
    // One path for the background, rewritten later with another seed, so a render must notice the
    // new content.
    const std::string backgroundPath = folder.path() + "/background.jpg";
    auto writeBackground = [&](unsigned seed) {
        ASSERT_TRUE(foundation::writeFileAtomically(
            backgroundPath,
            *jpegRepresentation(randomPattern(1600, 1000, seed).convertToFormat(QImage::Format_RGB32), 0.9)));
    };
    auto picture = [&](const std::string& name, unsigned seed) {
        const std::string path = folder.path() + "/" + name;
        EXPECT_TRUE(foundation::writeFileAtomically(
            path, *jpegRepresentation(randomPattern(1000, 1000, seed).convertToFormat(QImage::Format_RGB32), 0.9)));
        return path;
    };
    // Two different opaque pictures, seeds 11 and 12, swapped under the same frame.
    const std::string first = picture("first.jpg", 11), second = picture("second.jpg", 12);
    // An opaque kind of picture that does not decode: it draws nothing.
    std::string broken = encoded(randomPattern(1000, 1000, 13).convertToFormat(QImage::Format_RGB32), "png");
    // An opaque RGB32 PNG with one bit flipped in its middle byte, written to a file.
    broken[broken.size() / 2] ^= 0x20;
    const std::string brokenPath = folder.path() + "/broken.png";
    ASSERT_TRUE(foundation::writeFileAtomically(brokenPath, broken));

    // Each call whitens a 1600×1000 reused bitmap and builds a fresh view tree from the files;
    // only what the drawing code keeps between renders can carry over.
    auto render = [&](const std::string& cover, const Rect& frame) {
        newBitmap(QSize(1600, 1000), QImage::Format_RGB32).fill(Qt::white);
        View root(Rect(0, 0, 1600, 1000));
        auto background = std::make_shared<ImageView>(Rect(0, 0, 1600, 1000));
        background->setImage(Image::fromFile(backgroundPath));
        root.addSubview(background);
        auto over = std::make_shared<ImageView>();
        over->setImage(Image::fromFile(cover));
        over->scaleUnitSquareToSize(frame.size);
        // scaleUnitSquareToSize before setFrame stretches the picture to fill the frame exactly
        // rather than fitting it.
        over->setFrame(frame);
        root.addSubview(over);
        return renderToBitmap(root);
    };
    auto drawnInFull = [&](const std::string& cover, const Rect& frame) {
        // The reference: the whole background decoded, with the cover painted over it with smooth
        // scaling.
        QImage expected = Image::fromFile(backgroundPath)->decode();
        const QImage pixels = Image::fromFile(cover)->decode();
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // y up: the frame's top edge counts from the bitmap's bottom.
        painter.drawImage(QRectF(frame.x(), 1000 - frame.y() - frame.height(), frame.width(), frame.height()), pixels);
        return expected;
    };

    keepSpareBitmaps(true);
    const Rect earthlike(300.22, 120.89, 1321.5, 1321.5);
    // Spans x −40.5..1260.25 and, top-left, y −410.25..799.75, so the background shows along the
    // bottom and right.
    const Rect moved(-40.5, 200.25, 1300.75, 1210);
    writeBackground(1);
    // Each step right after one that kept what it needs, where it can.
    EXPECT_TRUE(render(first, earthlike) == drawnInFull(first, earthlike)) << "first render";
    EXPECT_TRUE(render(second, earthlike) == drawnInFull(second, earthlike)) << "another picture over it";
    // With nothing decodable over it, the render must match the plain background, with no white
    // where the cover would have gone.
    EXPECT_TRUE(render(brokenPath, earthlike) == Image::fromFile(backgroundPath)->decode())
        << "a picture that does not decode leaves the whole background showing";
    EXPECT_TRUE(render(first, moved) == drawnInFull(first, moved)) << "moved";
    EXPECT_TRUE(render(second, moved) == drawnInFull(second, moved)) << "moved, another picture";
    // Seed 2 rewrites the background file while the cover stays where it was.
    writeBackground(2);
    EXPECT_TRUE(render(first, moved) == drawnInFull(first, moved)) << "a rewritten background";
    keepSpareBitmaps(false);
}

TEST(Views, APicturePartlyOutsideTheBitmapDrawsAsDecodedInFull)
{
    // A JPEG file stretched over a smaller bitmap, off its top and bottom,
    // drawn straight and, as the cloud layer draws, through a callback at a
    // fraction of opacity. Only the rows that show are decoded; the memory
    // they are decoded into is reused and made white first, so a row that
    // scaling reads but was not decoded would show.
    test::TempFolder folder;
    const std::string path = folder.path() + "/picture.jpg";
    ASSERT_TRUE(foundation::writeFileAtomically(
        path, *jpegRepresentation(randomPattern(1000, 1400, 21).convertToFormat(QImage::Format_RGB32), 0.9)));
    // The whole picture decoded once, for the reference drawing.
    const QImage pixels = Image::fromFile(path)->decode();
    keepSpareBitmaps(true);
    // On the 800×600 bitmap the first frame spans x −100.3..900.2 and top-left y −250.65..1100.6,
    // off all four sides; the second spans y −681.25..299.5, off the top only.
    for (const Rect& frame : {Rect(-100.3, -500.6, 1000.5, 1351.25), Rect(20, 300.5, 700.25, 980.75)}) {
        for (double fraction : {1.0, 0.3}) {
            // Reused memory the size of the picture is whitened, so a row that scaling reads
            // without decoding it would show white.
            newBitmap(QSize(1000, 1400), QImage::Format_RGB32).fill(Qt::white);
            View root(Rect(0, 0, 800, 600));
            auto picture = Image::fromFile(path);
            auto view = std::make_shared<ImageView>();
            // At 0.3 the picture is drawn through a handler image of the same size that draws it
            // at that opacity; it captures picture and fraction by reference, and both outlive the
            // render.
            view->setImage(
                fraction == 1.0
                    ? picture
                    : Image::withDrawingHandler(Size{1000, 1400}, true, [&](Context& context, const Rect& rect) {
                          picture->drawInRect(context, rect, CompositingOperation::SourceOver, fraction);
                          return true;
                      }));
            view->scaleUnitSquareToSize(frame.size);
            view->setFrame(frame);
            root.addSubview(view);
            QImage expected(800, 600, QImage::Format_RGB32);
            expected.fill(Qt::black);
            {
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                // Opacity 1.0 draws as an opaque draw would, so one reference serves both cases.
                painter.setOpacity(fraction);
                painter.drawImage(QRectF(frame.x(), 600 - frame.y() - frame.height(), frame.width(), frame.height()),
                                  pixels);
            }
            EXPECT_TRUE(renderToBitmap(root) == expected) << frame.y() << ", opacity " << fraction;
        }
    }
    keepSpareBitmaps(false);
}

TEST(Views, FramesAreYUpAndImagesScaleAsImageViewsDo)
{
    // Worked y-up positions in a 200-high bitmap: a top-left y is 200 minus the y-up top.
    View root(Rect(0, 0, 200, 200));
    // Smaller than its frame: not enlarged, centred. Frame at the bottom-left.
    root.addSubview(imageView(solid(40, 20, Qt::red), Rect(0, 0, 100, 50)));
    // Larger: shrunk proportionally to 100 × 50 and centred.
    root.addSubview(imageView(solid(200, 100, Qt::green), Rect(100, 100, 100, 100)));
    // The unit square scaled to the frame: stretched to exactly the frame.
    auto stretched = imageView(solid(40, 20, Qt::blue), {});
    stretched->scaleUnitSquareToSize(Size{30, 90});
    stretched->setFrame(Rect(0, 100, 30, 90));
    root.addSubview(stretched);
    // Later subviews draw over earlier ones.
    root.addSubview(imageView(solid(10, 10, Qt::yellow), Rect(0, 180, 10, 10)));

    // Red is 40×20 centred in (0,0,100,50), so it spans x 30..70 and y-up 15..35, top 200 − 35 =
    // 165. Green is shrunk to 100×50 and centred in (100,100,100,100), so y-up 125..175, top 25.
    QImage bitmap = renderToBitmap(root);
    ASSERT_EQ(bitmap.size(), QSize(200, 200));
    EXPECT_EQ(boxOf(bitmap, Qt::red), QRect(30, 165, 40, 20));
    EXPECT_EQ(boxOf(bitmap, Qt::green), QRect(100, 25, 100, 50));
    // Blue fills its frame exactly, y-up 100..190, so top 10 and height 90; yellow at y-up
    // 180..190 sits on blue, top 10.
    EXPECT_EQ(boxOf(bitmap, Qt::blue), QRect(0, 10, 30, 90));
    EXPECT_EQ(boxOf(bitmap, Qt::yellow), QRect(0, 10, 10, 10));
    EXPECT_EQ(bitmap.pixelColor(150, 150), QColor(Qt::black)) << "nothing drawn stays black";
}

TEST(Views, CallbackImagesFlippedOrNotAndNestedOpacity)
{
    auto white = Image::fromPixels(solid(8, 8, Qt::white));
    for (bool flipped : {false, true}) {
        // The lower half of the handler's rect in y-up terms, the upper in
        // a flipped space.
        auto half = Image::withDrawingHandler(Size{100, 100}, flipped, [&](Context& context, const Rect&) {
            white->drawInRect(context, Rect(0, 0, 100, 50));
            return true;
        });
        // The outer handler passes its rect on, so opacity 0.3 is applied inside opacity 0.3.
        auto faded = Image::withDrawingHandler(Size{100, 100}, false, [&](Context& context, const Rect& r) {
            half->drawInRect(context, r, CompositingOperation::SourceOver, 0.3);
            return true;
        });
        QImage bitmap(50, 50, QImage::Format_RGB32);
        bitmap.fill(Qt::black);
        QPainter painter(&bitmap);
        // The Context wraps the painter; 50 matches the bitmap's height.
        Context context(painter, 50);
        faded->drawInRect(context, Rect(0, 0, 50, 50), CompositingOperation::SourceOver, 0.3);
        painter.end();
        // Not flipped, the white half is the y-up lower half, bitmap rows 25..49, so row 40 is lit
        // and row 10 dark; flipped swaps them.
        const int lit = flipped ? 10 : 40, dark = flipped ? 40 : 10;
        // 0.3 × 0.3 × 255 = 22.95 over black, so 23, give or take one for rounding.
        EXPECT_NEAR(bitmap.pixelColor(25, lit).red(), 23, 1) << "0.3 of 0.3 of white; flipped " << flipped;
        EXPECT_EQ(bitmap.pixelColor(25, dark).red(), 0) << flipped;
    }
}

TEST(Images, UnreadableAndAbsurdPicturesAreRefused)
{
    test::TempLibrary temp;
    // Writes the bytes and returns the path; the write's result is not checked.
    auto file = [&](const std::string& name, const std::string& bytes) {
        foundation::writeFileAtomically(temp.path(name), bytes);
        return temp.path(name);
    };
    // A missing file, a text page, empty bytes, and headers declaring sizes too big; each gives no
    // image.
    EXPECT_FALSE(Image::fromFile(temp.path("missing.png")));
    EXPECT_FALSE(Image::fromFile(file("page.png", "<html>502 Bad Gateway</html>")));
    EXPECT_FALSE(Image::fromFile(file("empty.png", "")));
    EXPECT_FALSE(Image::fromFile(file("huge.png", pngDeclaring(100000, 100000))));
    // Only 200,000 pixels in all, yet it must be refused: the width counts on its own, not just
    // the area.
    EXPECT_FALSE(Image::fromFile(file("wide.png", pngDeclaring(20000, 10))));
    EXPECT_FALSE(Image::fromFile(file("huge.jpg", jpegDeclaring(60000, 60000))));

    // A real 550×550 PNG is accepted, with its size and pixels.
    auto png = Image::fromFile(file("tile.png", encoded(solid(550, 550, Qt::red), "png")));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->size(), (Size{550, 550}));
    EXPECT_EQ(png->decode().pixelColor(0, 0), QColor(Qt::red));
    // The type follows the content, not the name.
    auto jpeg = Image::fromFile(file("really-a-jpeg.png", *jpegRepresentation(solid(32, 16, Qt::blue), 0.85)));
    // The bytes are a JPEG under a .png name, and they are read as one, size 32×16 included.
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->size(), (Size{32, 16}));
    // A stream cut short decodes to what it holds, without a crash.
    QImage noise(256, 256, QImage::Format_RGB32);
    // Noise compresses badly, so half the stream leaves many rows still to come.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            noise.setPixel(x, y, (x * 7919u + y * 104729u) * 2654435761u);
    std::string cut = *jpegRepresentation(noise, 0.85);
    // The cut stream is still accepted; decode() is only required to return, and its pixels are
    // not checked.
    auto truncated = Image::fromData(cut.substr(0, cut.size() / 2));
    ASSERT_TRUE(truncated);
    truncated->decode();
}

TEST(Images, HandedOverPixelsServeOnlyTheFileTheyWereWrittenTo)
{
    test::TempLibrary temp;
    // A file in the library's RealSav folder, the target of the handed-over pixels.
    const std::string path = temp.path("RealSav/0220.jpg");
    auto write = [&](QColor colour) {
        ASSERT_TRUE(foundation::createDirectory(temp.path("RealSav")));
        ASSERT_TRUE(foundation::writeFileAtomically(path, *jpegRepresentation(solid(64, 64, colour), 0.85)));
    };
    // Two decodes of one Image: the first may take the handed-over pixels, the second must read
    // the file.
    auto firstTwoDecodes = [&] {
        auto image = Image::fromFile(path);
        return std::pair{image->decode().pixelColor(5, 5), image->decode().pixelColor(5, 5)};
    };
    // JPEG is lossy, so each channel only has to be within 8.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
               std::abs(a.blue() - b.blue()) < 8;
    };

    write(Qt::red);
    // Blue pixels handed over for a file that holds red.
    Image::handOver(path, solid(64, 64, Qt::blue).convertToFormat(QImage::Format_RGB32));
    auto [first, second] = firstTwoDecodes();
    EXPECT_EQ(first, QColor(Qt::blue)) << "the first decode takes the pixels";
    EXPECT_TRUE(near(second, Qt::red)) << "later ones decode the file";
    // A new Image for the same path gets red: the pixels were used up by the first decode.
    EXPECT_TRUE(near(firstTwoDecodes().first, Qt::red)) << "taken once only";

    // A newer file under the same name: the pixels are not its own.
    Image::handOver(path, solid(64, 64, Qt::blue).convertToFormat(QImage::Format_RGB32));
    // The file is rewritten after the hand-over, so the blue pixels no longer belong to it and
    // green is decoded.
    write(Qt::green);
    EXPECT_TRUE(near(firstTwoDecodes().first, Qt::green));

    Image::handOver(path, solid(64, 64, Qt::blue).convertToFormat(QImage::Format_RGB32));
    // forgetHandOver drops pending pixels, so the next decode reads the file.
    Image::forgetHandOver();
    EXPECT_TRUE(near(firstTwoDecodes().first, Qt::green));
}

TEST(Images, ALibraryPictureChangedAfterOpeningGivesThePictureReadOrNothing)
{
    // Touching a mapped page past a file's new end would end the process
    // with SIGBUS. The bundle is a folder whose name begins the Library's,
    // and a file named through it must not pass for a bundle file either.
    test::TempLibrary temp;
    // A folder named Lib, so its path is a prefix of a sibling Library folder's path.
    const std::string bundle = temp.root() + "/data/Com.Pondrake.Tessmor/Lib";
    ASSERT_TRUE(foundation::createDirectory(bundle));
    foundation::Bundle::setMainForTesting(bundle);
    // Resets the bundle when the test leaves, including on a failed ASSERT, so later tests see no
    // bundle.
    struct ResetBundle {
        ~ResetBundle() { foundation::Bundle::setMainForTesting(""); }
    } resetBundle;
    ASSERT_TRUE(foundation::createDirectory(temp.path("RealSav")));
    ASSERT_TRUE(foundation::createDirectory(temp.path("PicRE")));

    using Encode = std::function<std::string(const QImage&)>;
    // A JPEG, an opaque PNG, a translucent PNG, and a greyscale PNG; each is changed on disk after
    // it is opened.
    const std::vector<std::pair<std::string, Encode>> files = {
        {"RealSav/0220.jpg",
         [](const QImage& image) { return *jpegRepresentation(image.convertToFormat(QImage::Format_RGB32), 0.9); }},
        {"PicRE/0.png",
         [](const QImage& image) { return encoded(image.convertToFormat(QImage::Format_RGB32), "png"); }},
        {"PicRE/1.png", [](const QImage& image) { return encoded(image, "png"); }},
        // Left to Qt's reader.
        {"PicRE/2.png",
         [](const QImage& image) { return encoded(image.convertToFormat(QImage::Format_Grayscale8), "png"); }},
    };
    // Each use of a picture, and of none (what a picture that does not
    // decode gives).
    auto drawn = [](const Rect& frame, bool overAnother) {
        // Renders the image in a stretched frame, alone or over a pattern; a null image renders as
        // nothing drawn.
        return [=](const std::shared_ptr<Image>& image, QImage::Format) {
            View root(Rect(0, 0, 300, 200));
            if (overAnother)
                root.addSubview(imageView(pattern(300, 200).convertToFormat(QImage::Format_RGB32), root.bounds()));
            auto view = std::make_shared<ImageView>();
            view->setImage(image);
            view->scaleUnitSquareToSize(frame.size);
            view->setFrame(frame);
            root.addSubview(view);
            return renderToBitmap(root);
        };
    };
    using Use = std::function<QImage(const std::shared_ptr<Image>&, QImage::Format decoded)>;
    // Each use runs on the intact picture and on none, giving the two results a changed file may
    // give.
    const std::vector<std::pair<const char*, Use>> uses = {
        {"decode",
         [](const std::shared_ptr<Image>& image, QImage::Format) { return image ? image->decode() : QImage(); }},
        {"decodeInto",
         [](const std::shared_ptr<Image>& image, QImage::Format decoded) {
             // The target takes the format a full decode gives, so it can equal that decode.
             QImage target(300, 200, decoded);
             return image && image->decodeInto(target) ? target : QImage();
         }},
        {"decodeRows",
         [](const std::shared_ptr<Image>& image, QImage::Format) {
             // decodeRows(50,120) is compared on rows 50..119 only, the 70 rows it was asked for.
             return image ? image->decodeRows(50, 120).copy(0, 50, 300, 70) : QImage();
         }},
        {"drawn alone", drawn(Rect(0, 0, 300, 200), false)},
        {"drawn over another", drawn(Rect(0, 0, 300, 200), true)},
        {"drawn partly outside", drawn(Rect(-20.5, -150.25, 340.5, 420.75), false)},
    };
    // throughBundle opens the file by a path through the bundle folder; mayFail allows the
    // "nothing" result; apply makes the change after opening.
    struct Change {
        const char* name;
        bool throughBundle;
        bool mayFail;
        std::function<void(const std::string& path, const std::string& bytes, const std::string& other)> apply;
    };
    // Emptying, halving, and writing one byte in place all change the file under an open image, so
    // "nothing" is allowed. A rename leaves the opened file whole, so only the picture read will
    // do.
    const std::vector<Change> changes = {
        {"emptied", false, true, [](auto& path, auto&, auto&) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"halved", false, true,
         [](auto& path, auto& bytes, auto&) { ASSERT_EQ(::truncate(path.c_str(), off_t(bytes.size() / 2)), 0); }},
        {"halved", true, true,
         [](auto& path, auto& bytes, auto&) { ASSERT_EQ(::truncate(path.c_str(), off_t(bytes.size() / 2)), 0); }},
        {"written to in place", false, true,
         [](auto& path, auto& bytes, auto&) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // XOR 0x55 changes the middle byte of the file in place without changing its length.
             ASSERT_TRUE(file.seekp(std::streamoff(bytes.size() / 2)).put(char(bytes[bytes.size() / 2] ^ 0x55)));
         }},
        {"replaced by a rename", false, false,
         [](auto& path, auto&, auto& other) {
             // Written to a new file, then renamed over the path.
             std::ofstream(path + ".new", std::ios::binary) << other;
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         }},
    };
    for (const auto& [name, encode] : files) {
        const std::string path = temp.path(name);
        const std::string bytes = encode(randomPattern(300, 200, 31));
        const std::string other = encode(randomPattern(300, 200, 32));
        const auto intact = Image::fromData(bytes);
        ASSERT_TRUE(intact);
        // The pixel format a full decode gives, used for the decodeInto target.
        const QImage::Format decoded = intact->decode().format();
        for (const auto& [useName, use] : uses) {
            const QImage expected = use(intact, decoded);
            const QImage nothing = use(nullptr, decoded);
            // Each use must tell the picture apart from nothing, or the check below could pass
            // whatever was drawn.
            ASSERT_FALSE(expected.isNull() || expected == nothing) << name << ", " << useName;
            for (const Change& change : changes) {
                // Every change starts from the original bytes.
                std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
                // Written long ago: a change now cannot keep its time of modification.
                const timespec longAgo[2] = {{1, 0}, {1, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
                // This path begins with the bundle's path and a slash, but .. takes it out to the
                // Library folder beside it, so it must not be treated as a bundle file.
                auto image = Image::fromFile(change.throughBundle ? bundle + "/../Library/" + name : path);
                ASSERT_TRUE(image);
                // The change comes after fromFile and before any decode or draw.
                change.apply(path, bytes, other);
                const QImage got = use(image, decoded);
                // The original picture or, where allowed, nothing at all; never a mix of old and
                // new data, and no crash.
                EXPECT_TRUE(got == expected || (change.mayFail && got == nothing))
                    << name << " " << change.name << (change.throughBundle ? ", named through the bundle" : "") << ", "
                    << useName;
            }
        }
    }
}

namespace {

// Noise, an odd size, tall enough to be encoded in bands, the last band
// shorter than the others.
QImage noiseForBands()
{
    // Odd in both dimensions, so bands and the last band come out uneven.
    QImage noise(1203, 1517, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, (x * 7919u + y * 104729u) * 2654435761u);
    return noise;
}

int usableCores()
{
    cpu_set_t all;
    // CPU_COUNT over the calling thread's affinity mask; 0 if that mask cannot be read.
    return sched_getaffinity(0, sizeof all, &all) == 0 ? CPU_COUNT(&all) : 0;
}

// The plain encoding: on one core nothing is encoded in bands.
std::optional<std::string> jpegOnOneCore(const QImage& image)
{
    // Pins the thread to the first CPU it may use, encodes, then restores the old mask; if any
    // affinity call fails there is no encoding.
    cpu_set_t all, one;
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return std::nullopt;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        return std::nullopt;
    auto jpeg = jpegRepresentation(image, 0.85);
    return sched_setaffinity(0, sizeof all, &all) == 0 ? jpeg : std::nullopt;
}

// An environment variable set while it lives, then put back as it was.
class EnvironmentVariable {
public:
    // The old value is copied, since the pointer getenv returns may not survive setenv. Only the
    // name pointer is kept, so it must outlive the object; string literals do.
    EnvironmentVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~EnvironmentVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Not copyable, so the value is put back once only.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Qt's decoder, converted to RGB32 so that it compares with decodeJpeg's output.
QImage qtDecoded(const std::string& jpeg)
{
    return QImage::fromData(QByteArray::fromStdString(jpeg)).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(Jpeg, EncodedInBandsItDecodesToThePlainEncodingsPixels)
{
    const QImage noise = noiseForBands();
    auto plain = jpegOnOneCore(noise);
    auto banded = jpegRepresentation(noise, 0.85);
    ASSERT_TRUE(plain && banded);
    // On one core both encodings can be identical, so they must differ only when there are more.
    if (usableCores() > 1) {
        EXPECT_NE(*plain, *banded) << "encoded in bands, with restart markers";
    }
    // The one-core encoding's pixels are the reference; the banded one must decode to exactly
    // them.
    const QImage expected = decodeJpeg(*plain);
    EXPECT_EQ(expected.size(), noise.size());
    EXPECT_TRUE(decodeJpeg(*banded) == expected);
    EXPECT_TRUE(qtDecoded(*banded) == qtDecoded(*plain)) << "Qt's own reader agrees";
}

TEST(Jpeg, TurboJpegsSettingsInTheEnvironmentChangeNoEncoding)
{
    // TurboJPEG's compressor takes these from the environment; bands
    // encoded with its own tables, restart interval or progressive scans
    // would not join under the first band's header.
    if (usableCores() < 2)
        GTEST_SKIP() << "one core: nothing is encoded in bands";
    // The plain encoding is made before any setting is in the environment.
    const QImage noise = noiseForBands();
    const auto plain = jpegOnOneCore(noise);
    ASSERT_TRUE(plain);
    const QImage expected = decodeJpeg(*plain);
    const QImage qtExpected = qtDecoded(*plain);
    ASSERT_EQ(expected.size(), noise.size());
    // Each setting is tried alone; TJ_RESTART is tried both in MCU rows and in MCUs.
    const std::pair<const char*, const char*> settings[] = {
        {"TJ_OPTIMIZE", "1"},    // each band its own Huffman tables
        {"TJ_RESTART", "1"},     // a restart interval in MCU rows
        {"TJ_RESTART", "5B"},    // ... and in MCUs
        {"TJ_PROGRESSIVE", "1"}, // several scans
        {"TJ_ARITHMETIC", "1"},  // arithmetic coding
    };
    for (const auto& [name, value] : settings) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        // Set only for this iteration and put back when `set` goes out of scope.
        const EnvironmentVariable set(name, value);
        const auto plainThere = jpegOnOneCore(noise);
        const auto banded = jpegRepresentation(noise, 0.85);
        ASSERT_TRUE(plainThere && banded);
        // The setting must leave even the plain encoding unchanged.
        EXPECT_TRUE(*plainThere == *plain) << "the plain encoding as without the setting";
        // FF DD is the JPEG marker that defines a restart interval, which joins the bands.
        EXPECT_NE(banded->find("\xFF\xDD"), std::string::npos) << "encoded in bands, with a restart interval";
        // The strict decoder gives a null image if the stream raises a warning.
        EXPECT_FALSE(test::decodeJpegStrictly(*banded).isNull()) << "decodes without a warning";
        EXPECT_TRUE(decodeJpeg(*banded) == expected);
        EXPECT_TRUE(qtDecoded(*banded) == qtExpected) << "Qt's own reader agrees";
    }
}

TEST(Jpeg, SomeRowsDecodeToTheWholeDecodesRows)
{
    QImage noise(1203, 1517, QImage::Format_RGB32);
    // Random red over smooth green and blue, seeded so failures can be reproduced.
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb(int(random() & 255), (x + y) & 255, (x * 3) & 255));
    // Qt's writer, baseline or progressive, so the row decoder is tried on streams it did not
    // write.
    auto qtJpeg = [&](bool progressive) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(progressive);
        writer.write(noise);
        return bytes.toStdString();
    };
    const int h = noise.height();
    for (const std::string& jpeg : {*jpegRepresentation(noise, 0.85), qtJpeg(false), qtJpeg(true)}) {
        const QImage whole = decodeJpeg(jpeg);
        ASSERT_FALSE(whole.isNull());
        // Ranges starting and ending on and off multiples of 16, the whole image, the tail, and
        // the single last row.
        for (auto [top, bottom] : {std::pair{0, h}, {1, 37}, {16, 33}, {15, 400}, {700, h}, {h - 1, h}}) {
            QImage some(whole.size(), QImage::Format_RGB32);
            some.fill(Qt::white);
            ASSERT_TRUE(decodeJpegRowsInto(jpeg, some, top, bottom)) << top << ".." << bottom;
            // Decoded rows must equal the whole decode byte for byte (4 bytes per pixel); rows
            // outside the range must keep white at their first and last pixels.
            for (int y = 0; y < h; ++y) {
                // Decoded rows as in the whole; the others untouched.
                const bool same = y >= top && y < bottom ? std::memcmp(some.constScanLine(y), whole.constScanLine(y),
                                                                       size_t(whole.width()) * 4) == 0
                                                         : some.pixel(0, y) == qRgb(255, 255, 255) &&
                                                               some.pixel(whole.width() - 1, y) == qRgb(255, 255, 255);
                ASSERT_TRUE(same) << "row " << y << " of " << top << ".." << bottom;
            }
        }
    }
    QImage target(1203, 1517, QImage::Format_RGB32);
    const std::string jpeg = *jpegRepresentation(noise, 0.85);
    // 300 bytes hold no frame, an empty range 10..10 is refused, and a target 1200 wide does not
    // match the 1203-wide picture.
    EXPECT_FALSE(decodeJpegRowsInto(jpeg.substr(0, 300), target, 0, 10)) << "no frame to decode";
    EXPECT_FALSE(decodeJpegRowsInto(jpeg, target, 10, 10));
    QImage other(1200, 1517, QImage::Format_RGB32);
    EXPECT_FALSE(decodeJpegRowsInto(jpeg, other, 0, 10)) << "another size";
}

TEST(Jpeg, EncodesAtTheCompressionFactor)
{
    QImage gradient(256, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            gradient.setPixelColor(x, y, QColor(x, 255 - x, y * 4));
    // A lower factor must give a smaller file; the 0.85 encoding must stay within 8 per channel of
    // the gradient.
    auto high = jpegRepresentation(gradient, 0.85);
    auto low = jpegRepresentation(gradient, 0.1);
    ASSERT_TRUE(high && low);
    EXPECT_LT(low->size(), high->size());
    QImage back = QImage::fromData(QByteArray::fromStdString(*high));
    ASSERT_EQ(back.size(), gradient.size());
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {128, 32}, {255, 63}}) {
        const QColor a = back.pixelColor(x, y), b = gradient.pixelColor(x, y);
        EXPECT_NEAR(a.red(), b.red(), 8);
        EXPECT_NEAR(a.green(), b.green(), 8);
        EXPECT_NEAR(a.blue(), b.blue(), 8);
    }
    EXPECT_EQ(decodeJpeg(*high).size(), gradient.size());
    // An empty image gives no encoding.
    EXPECT_FALSE(jpegRepresentation(QImage(), 0.85));
}
