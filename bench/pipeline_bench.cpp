// One refresh cycle's image work, from 64 tiles in PicRE to
// RealSavLS/<frameTime>.jpg, its stages, and the floor: decoding the same
// inputs and encoding the same two outputs with the same codecs, nothing
// else.
//
//   veloran_bench                 timings
//   veloran_bench --peak-memory   peak resident memory of one cycle above
//                                 the idle program
#include "engine/state.h"
#include "engine/stitch.h"
#include "engine/wallpaper.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/library.h"
#include "platform/graphics/image.h"
#include "platform/graphics/jpeg.h"
#include "platform/host/memory_usage.h"
#include "platform/workspace/file_backend.h"
#include "platform/workspace/testing.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <random>

using namespace veloran;

namespace {

const std::string kRoot = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/veloran-bench-1";
}();
const std::string kBundle = kRoot + "/Bench.app";
const std::string kResources = kBundle + "/Contents/Resources/";

// Picture content that codecs treat like a photograph: smooth shapes and a
// little noise.
QImage photo(int width, int height, int seed, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = (x + seed * 37) / 97.0, v = (y + seed * 11) / 131.0;
            auto channel = [&](double phase) {
                return std::clamp(int(128 + 90 * std::sin(u + phase) * std::cos(v - phase)) + noise(random), 0, 255);
            };
            const int a = alpha ? std::clamp(int(255.0 * x / width), 0, 255) : 255;
            line[x] = qRgba(channel(0), channel(1.3), channel(2.6), a);
        }
    }
    return image;
}

void save(const QImage& image, const std::string& path, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    foundation::writeFileAtomically(path, std::string_view(bytes.constData(), bytes.size()));
}

void makeFixtures()
{
    if (foundation::fileExists(kRoot + "/ready"))
        return;
    std::cerr << "making fixture pictures in " << kRoot << " ...\n";
    foundation::createDirectory(kResources);
    foundation::createDirectory(kRoot + "/tiles");
    foundation::writeFileAtomically(kBundle + "/Contents/Info.plist",
                                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                    "<string>Com.Pondrake.Tessmor</string></dict></plist>");
    for (int n = 0; n < 64; ++n)
        save(photo(550, 550, n), kRoot + "/tiles/" + std::to_string(n) + ".png", "png");
    save(photo(4400, 4400, 100), kResources + "BKs.png", "png");
    save(photo(4400, 2750, 101), kResources + "BK.jpg", "jpg");
    save(photo(4400, 4400, 102), kResources + "0220.jpg", "jpg");
    save(photo(4400, 2750, 103, true), kResources + "1100-1350.png", "png");
    foundation::writeFileAtomically(kRoot + "/ready", "");
}

std::string library()
{
    return *foundation::libraryFolder() + "/";
}

// A Library with the 64 tiles in PicRE, the bundle, one screen and the file
// backend.
void prepare()
{
    makeFixtures();
    ::setenv("XDG_DATA_HOME", (kRoot + "/data").c_str(), 1);
    foundation::Bundle::setMainForTesting(kBundle);
    foundation::removeItem(library() + "RealSav");
    foundation::removeItem(library() + "RealSavLS");
    foundation::createDirectory(library() + "PicRE");
    for (int n = 0; n < 64; ++n) {
        const std::string name = std::to_string(n) + ".png";
        foundation::writeFileAtomically(library() + "PicRE/" + name, *foundation::readFile(kRoot + "/tiles/" + name));
    }
    workspace::Screen screen{"bench", Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1080)};
    workspace::setScreensForTesting(std::vector<workspace::Screen>{screen}, screen);
    workspace::setDesktopBackend(std::make_shared<workspace::FileBackend>(kRoot + "/desktop.jpg"));
    host::setMemoryUsageReader([] { return host::MemoryUsage{.wired = 1, .total = 10}; });
}

void wholeCycle(dispatch::ManualLoop& loop)
{
    busy = true;
    stitchTiles("1100");
    loop.runUntilIdle();
}

void BM_WholeCycle(benchmark::State& state)
{
    prepare();
    dispatch::ManualLoop loop;
    for (auto _ : state) {
        wholeCycle(loop);
        if (!foundation::fileExists(library() + "RealSavLS/1100.jpg"))
            state.SkipWithError("no wallpaper written");
    }
}

// Stitch and write RealSav; 0535 selects no scene, so the cycle ends there.
void BM_Stitch(benchmark::State& state)
{
    prepare();
    dispatch::ManualLoop loop;
    for (auto _ : state) {
        busy = true;
        stitchTiles("0535");
        loop.runUntilIdle();
    }
}

void BM_ComposeAndRender(benchmark::State& state)
{
    prepare();
    dispatch::ManualLoop loop;
    busy = true;
    stitchTiles("0535"); // RealSav/0535.jpg, the Earth of every iteration
    loop.runUntilIdle();
    const auto earth = *foundation::readFile(library() + "RealSav/0535.jpg");
    const Scene scene = *sceneFor(1100);
    for (auto _ : state) {
        state.PauseTiming();
        foundation::writeFileAtomically(library() + "RealSav/1100.jpg", earth);
        state.ResumeTiming();
        busy = true;
        composeWallpaper("1100", scene.overlayName, scene.cloudOpacity, scene.earthFrame);
        loop.runUntilIdle();
    }
}

// Only the codec work of one cycle: decode the 64 tiles, BKs, BK, the
// Earth, the overlay and the cloud picture; encode the full disk and the
// wallpaper.
void BM_Floor(benchmark::State& state)
{
    prepare();
    const QImage disk = photo(4400, 4400, 7);
    const QImage wallpaper = photo(4400, 2750, 8);
    const std::string earth = *graphics::jpegRepresentation(disk, 0.85);
    auto decodeFile = [](const std::string& path) {
        auto image = graphics::Image::fromFile(path);
        QImage pixels = image ? image->decode() : QImage();
        benchmark::DoNotOptimize(pixels.constBits());
    };
    for (auto _ : state) {
        for (int n = 0; n < 64; ++n)
            decodeFile(library() + "PicRE/" + std::to_string(n) + ".png");
        decodeFile(kResources + "BKs.png");
        benchmark::DoNotOptimize(graphics::jpegRepresentation(disk, 0.85));
        decodeFile(kResources + "BK.jpg");
        QImage e = graphics::Image::fromData(earth)->decode();
        benchmark::DoNotOptimize(e.constBits());
        decodeFile(kResources + "1100-1350.png");
        decodeFile(kResources + "0220.jpg");
        benchmark::DoNotOptimize(graphics::jpegRepresentation(wallpaper, 0.85));
    }
}

// The codec choice: libturbojpeg against Qt's JPEG writer and reader.
void BM_EncodeTurbo(benchmark::State& state)
{
    const QImage disk = photo(4400, 4400, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(graphics::jpegRepresentation(disk, 0.85));
}

void BM_EncodeQt(benchmark::State& state)
{
    const QImage disk = photo(4400, 4400, 7);
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(85);
        writer.write(disk);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_DecodeTurbo(benchmark::State& state)
{
    const std::string jpeg = *graphics::jpegRepresentation(photo(4400, 4400, 7), 0.85);
    for (auto _ : state)
        benchmark::DoNotOptimize(graphics::decodeJpeg(jpeg).constBits());
}

void BM_DecodeQt(benchmark::State& state)
{
    const std::string jpeg = *graphics::jpegRepresentation(photo(4400, 4400, 7), 0.85);
    for (auto _ : state)
        benchmark::DoNotOptimize(QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG").constBits());
}

BENCHMARK(BM_WholeCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_Stitch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ComposeAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_EncodeTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeQt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeQt)->Unit(benchmark::kMillisecond)->UseRealTime();

long statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

int peakMemory()
{
    prepare();
    dispatch::ManualLoop loop;
    malloc_trim(0);
    const long idle = statusKb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM to the current RSS
    wholeCycle(loop);
    const long peak = statusKb("VmHWM:");
    std::cout << "idle RSS " << idle / 1024 << " MB, peak during one cycle " << peak / 1024 << " MB, above idle "
              << (peak - idle) / 1024 << " MB\n";
    return foundation::fileExists(library() + "RealSavLS/1100.jpg") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--peak-memory") == 0)
        return peakMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
