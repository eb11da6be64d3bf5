#include "tests/engine/refresh/refresh_fixture.h"

#include "engine/timers/timer_registry.h"

using namespace veloran;
using namespace veloran::test;

namespace {
const std::string kStamp = "20190515024000";
const std::string kOlder = "20190515023000";
const std::string kShown = "已显示最新图像";
const std::string kTrickling = "正在涓流卫星资源...";
} // namespace

TEST(TileAddresses, OrderAndShape)
{
    ::setenv("VELORAN_TILE_BASE", "https://tiles.example/", 1);
    auto addresses = tileAddresses(may15());
    ASSERT_EQ(addresses.size(), 64u);
    const std::string prefix = "https://tiles.example/himawari8/img/D531106/8d/550/2019/05/15/024000_";
    EXPECT_EQ(addresses[0], prefix + "0_0.png");
    EXPECT_EQ(addresses[1], prefix + "0_1.png");
    EXPECT_EQ(addresses[8], prefix + "1_0.png");
    EXPECT_EQ(addresses[63], prefix + "7_7.png");

    // Pieces are used unchanged.
    auto may = dateParts("2019", "5", "15", "02", "40", "00");
    EXPECT_EQ(tileAddresses(may)[0], "https://tiles.example/himawari8/img/D531106/8d/550/2019/5/15/024000_0_0.png");
    EXPECT_EQ(imageStamp(may).size(), 13u);
    EXPECT_EQ(frameTime(may), "0240");
}

TEST(TileAddresses, ATileBaseWithAPathReplacesTheServicesOwn)
{
    const std::string service = "https://himawari8-dl.nict.go.jp/himawari8/img/D531106";
    const std::string refused = "VELORAN_TILE_BASE is not an http or https URL without query, fragment or user "
                                "name: the image service's own tile server is used\n";
    struct Case {
        std::string base;
        std::string root; // what the addresses start with, before "/8d/550/"
        bool said;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/himawari8/img/D531106", false},
        {"https://mirror.example/sat?key=1", service, true},
        {"https://tiles.example//", "https://tiles.example/himawari8/img/D531106", false},
        {"https://mirror.example/sat#top", service, true},
        {"https://mirror.example/sat/D531106", "https://mirror.example/sat/D531106", false},
        {"https://user:secret@mirror.example/sat", service, true},
        {"HTTPS://mirror.example:8443/a/b/", "HTTPS://mirror.example:8443/a/b", false},
        {"ftp://mirror.example/sat", service, true},
        // Said again only after a usable setting in between.
        {"/sat/D531106", service, false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/himawari8/img/D531106", false},
        {"https://mirror example/sat", service, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        ::setenv("VELORAN_TILE_BASE", c.base.c_str(), 1);
        ::testing::internal::CaptureStdout();
        const auto first = tileAddresses(may15());
        const auto again = tileAddresses(may15());
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(first[0], c.root + "/8d/550/2019/05/15/024000_0_0.png");
        EXPECT_EQ(again, first);
        // Said once, however often the addresses are made.
        EXPECT_EQ(out, c.said ? refused : "");
        EXPECT_EQ(out.find("secret"), std::string::npos);
    }
    ::unsetenv("VELORAN_TILE_BASE");
    EXPECT_EQ(tileAddresses(may15())[63], service + "/8d/550/2019/05/15/024000_7_7.png");
}

TEST_F(RefreshTest, ChecksThatStartNothing)
{
    struct Row {
        const char* what;
        bool busy, firstCheck;
        std::optional<std::string> last, complete; // SDPLast, SDPSCLast
        std::vector<std::string> statuses;
        bool checkExists;
    };
    const Row rows[] = {
        {"cycle runs, another image", true, false, kOlder, kStamp, {}, false},
        {"cycle runs, same image, done", true, false, kStamp, kStamp, {kShown}, false},
        {"cycle runs, same image, not done", true, false, kStamp, kOlder, {kTrickling}, false},
        {"started before, done", false, false, kStamp, kStamp, {kShown}, false},
        {"started before, failed", false, false, kStamp, std::nullopt, {kTrickling}, false},
        {"first check, fetched by an earlier run", false, true, kOlder, kStamp, {kShown}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        foundation::removeItem(library.path("SDPLast"));
        foundation::removeItem(library.path("SDPSCLast"));
        if (row.last)
            mark("SDPLast", *row.last);
        if (row.complete)
            mark("SDPSCLast", *row.complete);
        busy = row.busy;
        firstCheck = row.firstCheck;
        view.statuses.clear();

        ::testing::internal::CaptureStdout();
        startDownload(may15());
        const std::string out = ::testing::internal::GetCapturedStdout();
        loop.runUntilIdle();

        EXPECT_EQ(view.statuses, row.statuses);
        EXPECT_EQ(busy, row.busy);
        EXPECT_EQ(firstCheck, row.firstCheck);
        EXPECT_EQ(out.find("检测存在") != std::string::npos, row.checkExists) << out;
        EXPECT_NE(out.find("尝试下载\n"), std::string::npos);
        EXPECT_EQ(out.find("开始载入") != std::string::npos, !row.busy) << out;
        EXPECT_FALSE(exists("isBOX"));
        EXPECT_EQ(read("SDPLast"), row.last ? std::optional<ArchiveValue>(*row.last) : std::nullopt);
    }
    EXPECT_EQ(tileRequests(), 0u);
}

TEST_F(RefreshTest, FirstCheckStartsOverAStaleStartOfAnEarlierRun)
{
    mark("SDPLast", kStamp); // an earlier run began this image and did not finish
    mark("SDPSCLast", kOlder);
    foundation::createDirectory(library.path("PicRE"));
    ASSERT_TRUE(foundation::writeFileAtomically(library.path("PicRE/old.png"), "old"));
    service.setFault(FakeImageService::tilePath(kStamp, 0, 0), FakeImageService::Fault::stall());

    ::testing::internal::CaptureStdout();
    startDownload(may15());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(firstCheck);
    EXPECT_FALSE(exists("PicRE")) << "the last cycle's tiles go before tile 0 is asked for";
    EXPECT_EQ(view.statuses, std::vector<std::string>{kTrickling});
    for (const char* line : {"开始载入\n", "检测通过\n", "开始下载\n", "[\"" /* the address list */})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_LT(out.find("检测通过"), out.find("开始下载"));

    loop.runUntil([&] { return service.requestCount(FakeImageService::tilePath(kStamp, 0, 0)) == 1; });
    loop.runUntilIdle();
    EXPECT_EQ(read("SDPLast"), ArchiveValue(kStamp));
    EXPECT_EQ(read("isBOX"), ArchiveValue(true));
    EXPECT_TRUE(timerRegistry().isLive(tileAddresses(may15())[0] + "AK"));
}

TEST_F(RefreshTest, TwoChecksWithinMomentsGiveOneCycle)
{
    service.setFault(FakeImageService::tilePath(kStamp, 0, 0), FakeImageService::Fault::stall());
    startDownload(may15()); // first run: no marks at all
    startDownload(may15());
    loop.runUntilIdle();
    EXPECT_TRUE(busy);
    // The second check came before SDPLast landed, or after: either way no second cycle.
    loop.runUntil([&] { return tileRequests() >= 1; });
    startDownload(may15());
    loop.runUntilIdle();
    EXPECT_EQ(view.statuses.back(), kTrickling) << "a check during the cycle, same image";
    startDownload(dateParts("2019", "05", "15", "02", "50", "00"));
    EXPECT_EQ(view.statuses.back(), kTrickling) << "a newer image during the cycle changes nothing";
    EXPECT_EQ(tileRequests(), 1u);
}

TEST_F(RefreshTest, UnusableDatesStartNothing)
{
    const DateParts cases[] = {
        {{"年", ""}},                                         // no usable "date"
        dateParts("2019", "05", "15", "02", "40", "00/../x"), // path segments
        dateParts("2019", "05", "15", "02", "40", "00?x=1"),
        dateParts("2019", "05", "15", "02", "40", "00#x"),
        dateParts("2019", "05", "15", "02", "40", "%2e"),
        dateParts("2019", "05", "15", "02\\", "40", "00"),
        dateParts("2019", "05", "15", "02", "4\n0", "00"),
        dateParts("2019", "05", "15", "０２", "40", "00"), // non-ASCII digits
        dateParts("2019", "05", "15", "02", "..", "00"),   // a dot segment
        dateParts("2O19", "05", "15", "02", "40", "00"),   // a letter O
        dateParts("2019", "05", "", "02", "40", "00"),
        dateParts(std::string(2u << 20, '2'), "05", "15", "02", "40", "00"), // 2 MiB year
        dateParts("2019", "05", "15", "02", "40", "000000"),
    };
    for (const DateParts& parts : cases) {
        ::testing::internal::CaptureStdout();
        startDownload(parts);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("开始载入"), std::string::npos) << out;
        EXPECT_FALSE(busy);
        EXPECT_TRUE(firstCheck);
    }
    loop.runUntilIdle();
    EXPECT_TRUE(view.statuses.empty());
    EXPECT_TRUE(listFolder("", base()).empty()) << "no file written";
}
