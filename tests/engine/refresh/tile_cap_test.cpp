// A tile answer that would pass the download cap fails its tile like any
// failed answer, however its bytes arrive.
#include "tests/engine/refresh/refresh_fixture.h"

#include "platform/net/http_client.h"

#include <algorithm>
#include <filesystem>

using namespace veloran;
using namespace veloran::test;
using Fault = FakeImageService::Fault;

TEST_F(RefreshTest, ATileOverTheDownloadCapEndsTheCycle)
{
    const std::string temporary = library.root() + "/tmp";
    std::filesystem::create_directories(temporary);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    const size_t cap = net::HttpClientConfiguration{}.maxDownloadBytes;
    struct Case {
        const char* name;
        std::string minute;
        Fault fault;
    };
    const Case cases[] = {
        {"announced by Content-Length", "40", Fault::respond(200, std::string(cap + 1, 'x'), "image/png")},
        {"chunked without end", "50", Fault::endless()},
        {"gzip decoding past the cap", "30", Fault::gzipped(std::string(4 * cap, '\0'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DateParts date = dateParts("2019", "05", "15", "02", c.minute, "00");
        service.setFault(FakeImageService::tilePath("2019051502" + c.minute + "00", 0, 5), c.fault);
        online = true;
        startDownload(date);
        ASSERT_TRUE(loop.runUntil([&] { return !busy; }));
        loop.runUntilIdle();
        EXPECT_FALSE(online) << "the failure branch ran";
        auto tiles = listFolder("PicRE/", base());
        std::sort(tiles.begin(), tiles.end());
        EXPECT_EQ(tiles, (std::vector<std::string>{"0.png", "1.png", "2.png", "3.png", "4.png"}));
        EXPECT_FALSE(exists("SDPSCLast"));
        EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "no body left in the temporary folder";
    }
    ::unsetenv("TMPDIR");
}
