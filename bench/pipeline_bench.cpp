// One refresh cycle's image work, from 64 tiles in PicRE to
// RealSavLS/<frameTime>.jpg, its two stages, and its floor: the work no
// cycle can avoid (decode the 64 tiles, encode the stitched full disk and
// the wallpaper) with the same codecs on one core.
//
//   veloran_bench                 memory figures, timings, then a summary
//                                 of the cycle and its stages against the
//                                 floor
//   veloran_bench --peak-memory   only the memory figures: resident memory
//                                 at its peak during a cycle and between
//                                 cycles, above the idle program
#include "engine/state.h"
#include "engine/stitch.h"
#include "engine/wallpaper.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/library.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/image.h"
#include "platform/graphics/jpeg.h"
#include "platform/host/memory_usage.h"
#include "platform/workspace/file_backend.h"
#include "platform/workspace/testing.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <sched.h>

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

// The cycle's real content, made once: the stitched full disk (the 64
// tiles in their squares) and the wallpaper a whole cycle wrote.
struct Content {
    QImage disk;
    QImage wallpaper;
};

const Content& cycleContent()
{
    static const Content content = [] {
        prepare();
        dispatch::ManualLoop loop;
        wholeCycle(loop);
        Content c;
        c.wallpaper = graphics::decodeJpeg(*foundation::readFile(library() + "RealSavLS/1100.jpg"));
        c.disk = QImage(4400, 4400, QImage::Format_RGB32);
        {
            QPainter painter(&c.disk);
            for (int n = 0; n < 64; ++n)
                painter.drawImage(
                    QPoint(550 * (n / 8), 550 * (n % 8)),
                    graphics::Image::fromFile(library() + "PicRE/" + std::to_string(n) + ".png")->decode());
        }
        return c;
    }();
    return content;
}

// The wallpaper stage as a cycle runs it: after the stitch, which leaves
// RealSav/1100.jpg, its pixels handed over and bitmap memory kept for reuse.
void BM_ComposeAndRender(benchmark::State& state)
{
    const Content& content = cycleContent();
    prepare();
    dispatch::ManualLoop loop;
    const std::string earthFile = library() + "RealSav/1100.jpg";
    const std::string earth = *graphics::jpegRepresentation(content.disk, 0.85);
    const Scene scene = *sceneFor(1100);
    for (auto _ : state) {
        state.PauseTiming();
        foundation::createDirectory(library() + "RealSav");
        foundation::writeFileAtomically(earthFile, earth);
        graphics::keepSpareBitmaps(true);
        QImage disk = graphics::newBitmap(content.disk.size(), content.disk.format());
        std::memcpy(disk.bits(), content.disk.constBits(), static_cast<size_t>(content.disk.sizeInBytes()));
        graphics::Image::handOver(earthFile, std::move(disk));
        state.ResumeTiming();
        busy = true;
        composeWallpaper("1100", scene.overlayName, scene.cloudOpacity, scene.earthFrame);
        loop.runUntilIdle();
    }
}

// Keeps the process on the core it runs on while it lives, so that nothing
// (the encoder included) shares work out.
class OneCore {
public:
    OneCore()
    {
        sched_getaffinity(0, sizeof m_all, &m_all);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, sched_getcpu()), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof m_all, &m_all); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t m_all;
};

QImage decodeFile(const std::string& path)
{
    auto image = graphics::Image::fromFile(path);
    return image ? image->decode() : QImage();
}

// The work no cycle can avoid, on one core, with the cycle's codecs:
// decode the 64 tiles, encode the stitched full disk and the wallpaper.
// Its parts are reported as counters (ms).
void BM_Floor(benchmark::State& state)
{
    const Content& content = cycleContent();
    prepare();
    const OneCore oneCore;
    using Clock = std::chrono::steady_clock;
    Clock::duration tiles{}, disk{}, wallpaper{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int n = 0; n < 64; ++n)
            benchmark::DoNotOptimize(decodeFile(library() + "PicRE/" + std::to_string(n) + ".png").constBits());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(graphics::jpegRepresentation(content.disk, 0.85));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(graphics::jpegRepresentation(content.wallpaper, 0.85));
        const auto t3 = Clock::now();
        tiles += t1 - t0;
        disk += t2 - t1;
        wallpaper += t3 - t2;
    }
    auto perIteration = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["tiles"] = perIteration(tiles);
    state.counters["disk_encode"] = perIteration(disk);
    state.counters["wallpaper_encode"] = perIteration(wallpaper);
}

// The bundle pictures every wallpaper decodes, each once on one core with
// the cycle's decoders: the cloud picture and the overlay. No cycle can
// skip them either, unless it kept them decoded between cycles, which at
// 77 and 48 MB the memory bound rules out. What shows of BK is small enough
// to keep, so BK is decoded only when it or the Earth's place changes.
void BM_BundlePictures(benchmark::State& state)
{
    prepare();
    // Into bitmaps made once: the decoding, not fresh memory, is measured.
    struct Picture {
        std::string path;
        QImage pixels;
    };
    std::vector<Picture> pictures;
    for (const char* name : {"0220.jpg", "1100-1350.png"}) {
        const QImage decoded = decodeFile(kResources + name);
        pictures.push_back({kResources + name, QImage(decoded.size(), decoded.format())});
        pictures.back().pixels.fill(0);
    }
    const OneCore oneCore;
    for (auto _ : state)
        for (auto& picture : pictures)
            if (!graphics::Image::fromFile(picture.path)->decodeInto(picture.pixels))
                state.SkipWithError("a bundle picture did not decode");
}

// Every picture a cycle draws decoded once (the 64 tiles, BKs, BK, the
// Earth, the overlay, the cloud picture) and both outputs encoded, on one
// core: what the codecs cost if nothing were skipped.
void BM_DecodeEveryPictureEncodeBoth(benchmark::State& state)
{
    const Content& content = cycleContent();
    prepare();
    const std::string earth = *graphics::jpegRepresentation(content.disk, 0.85);
    const OneCore oneCore;
    for (auto _ : state) {
        for (int n = 0; n < 64; ++n)
            benchmark::DoNotOptimize(decodeFile(library() + "PicRE/" + std::to_string(n) + ".png").constBits());
        benchmark::DoNotOptimize(decodeFile(kResources + "BKs.png").constBits());
        benchmark::DoNotOptimize(graphics::jpegRepresentation(content.disk, 0.85));
        benchmark::DoNotOptimize(decodeFile(kResources + "BK.jpg").constBits());
        benchmark::DoNotOptimize(graphics::decodeJpeg(earth).constBits());
        benchmark::DoNotOptimize(decodeFile(kResources + "1100-1350.png").constBits());
        benchmark::DoNotOptimize(decodeFile(kResources + "0220.jpg").constBits());
        benchmark::DoNotOptimize(graphics::jpegRepresentation(content.wallpaper, 0.85));
    }
}

// The codec choice: libturbojpeg against Qt's JPEG writer and reader.
void BM_EncodeTurbo(benchmark::State& state)
{
    const QImage disk = photo(4400, 4400, 7);
    const OneCore oneCore; // the codec against the codec, not bands against one stream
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

// Three runs each: the summary takes the median, which a busy machine
// disturbs less than the mean.
BENCHMARK(BM_WholeCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_Stitch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_ComposeAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_BundlePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_DecodeEveryPictureEncodeBoth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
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

struct Memory {
    long idleKb = 0;
    long peakAboveIdleKb = 0;    // highest resident memory during a cycle
    long betweenAboveIdleKb = 0; // resident memory after the last cycle
    bool ok = true;
};

// Resident memory of the idle program (everything set up, no cycle run
// yet), its peak during each of three cycles, and what stays after them.
Memory measureMemory()
{
    prepare();
    dispatch::ManualLoop loop;
    host::returnFreeMemory();
    Memory m;
    m.idleKb = statusKb("VmRSS:");
    for (int i = 0; i < 3; ++i) {
        std::ofstream("/proc/self/clear_refs") << "5"; // VmHWM back to the current RSS
        wholeCycle(loop);
        m.peakAboveIdleKb = std::max(m.peakAboveIdleKb, statusKb("VmHWM:") - m.idleKb);
        m.ok = m.ok && foundation::fileExists(library() + "RealSavLS/1100.jpg");
    }
    m.betweenAboveIdleKb = statusKb("VmRSS:") - m.idleKb;
    return m;
}

void printMemory(const Memory& m)
{
    std::cout << "memory: idle " << m.idleKb / 1024 << " MB; peak during a cycle " << m.peakAboveIdleKb / 1024
              << " MB above idle (target <= 200); between cycles " << m.betweenAboveIdleKb / 1024
              << " MB above idle (target <= 40)\n";
}

// Keeps each benchmark's time (ms per iteration) and counters for the
// summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median))
                continue;
            auto& r = results[run.run_name.function_name];
            if (r.median && !median)
                continue;
            r.median = median;
            r.ms = run.GetAdjustedRealTime();
            for (const auto& [name, counter] : run.counters)
                r.counters[name] = counter.value;
        }
    }
    struct Result {
        double ms = 0;
        bool median = false; // of the repetitions, else the mean of one run
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> results;
};

void printSummary(const Collector& collector, const Memory& memory)
{
    auto find = [&](const char* name) -> const Collector::Result* {
        auto it = collector.results.find(name);
        return it == collector.results.end() ? nullptr : &it->second;
    };
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::cout << std::fixed << std::setprecision(1) << "\nsummary (medians of repeated runs), " << cores
              << " core(s) free to use:\n";
    const auto* floor = find("BM_Floor");
    const auto* cycle = find("BM_WholeCycle");
    const auto* stitch = find("BM_Stitch");
    const auto* compose = find("BM_ComposeAndRender");
    const auto* bundle = find("BM_BundlePictures");
    if (floor) {
        const double tiles = floor->counters.at("tiles"), disk = floor->counters.at("disk_encode");
        std::cout << "  floor (one core)       " << std::setw(7) << floor->ms << " ms  (tile decode " << tiles
                  << ", stitched encode " << disk << ", wallpaper encode " << floor->counters.at("wallpaper_encode")
                  << ")\n";
        if (cycle)
            std::cout << "  whole cycle            " << std::setw(7) << cycle->ms << " ms  = " << std::setprecision(2)
                      << cycle->ms / floor->ms << " x floor (target <= 2.5 on one core, <= 2 unpinned)\n"
                      << std::setprecision(1);
        if (stitch)
            std::cout << "  stitch stage           " << std::setw(7) << stitch->ms << " ms  = " << std::setprecision(2)
                      << stitch->ms / (tiles + disk) << " x (tile decode + stitched encode) (target <= 1.5)\n"
                      << std::setprecision(1);
        if (bundle)
            std::cout << "  bundle pictures        " << std::setw(7) << bundle->ms
                      << " ms  (cloud picture and overlay decoded); floor + these = " << std::setprecision(2)
                      << (floor->ms + bundle->ms) / floor->ms << " x floor\n"
                      << std::setprecision(1);
    }
    if (compose)
        std::cout << "  compose and render     " << std::setw(7) << compose->ms << " ms\n";
    std::cout << "  ";
    printMemory(memory);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--peak-memory") == 0) {
        const Memory memory = measureMemory();
        printMemory(memory);
        return memory.ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    // Measured first, in a process that has run no cycle yet.
    const Memory memory = measureMemory();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printSummary(collector, memory);
    benchmark::Shutdown();
    return memory.ok ? 0 : 1;
}
