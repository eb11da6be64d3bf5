#pragma once

#include "engine/refresh.h"
#include "engine/state.h"
#include "engine/status.h"
#include "engine/store/archive_store.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/files.h"
#include "tests/support/fake_image_service.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace veloran::test {

struct RecordingView : MainView {
    std::vector<std::string> statuses;
    void writeStatus(const std::string& text) override { statuses.push_back(text); }
};

inline DateParts dateParts(const std::string& y, const std::string& m, const std::string& d, const std::string& h,
                           const std::string& mi, const std::string& s)
{
    return {{"年", y}, {"月", m}, {"日", d}, {"时", h}, {"分", mi}, {"秒", s}};
}

inline DateParts may15()
{
    return dateParts("2019", "05", "15", "02", "40", "00");
}

// A temporary Library, the virtual clock, a recording main view and the
// tile server pointed at the fake image service.
class RefreshTest : public ::testing::Test {
protected:
    RefreshTest()
    {
        ::setenv("VELORAN_TILE_BASE", service.tileBase().c_str(), 1);
        setMainViewController(&view);
    }
    ~RefreshTest() override { setMainViewController(nullptr); }

    std::string base() const { return library.library() + "/"; }
    void mark(const std::string& name, const std::string& stamp)
    {
        ASSERT_TRUE(foundation::archiveRootObjectToFile(stamp, library.path(name)));
    }
    std::optional<ArchiveValue> read(const std::string& name) { return loadArchive(name, "", base()); }
    bool exists(const std::string& name) const { return foundation::fileExists(library.path(name)); }
    size_t tileRequests() const
    {
        size_t n = 0;
        for (int c = 0; c < 8; ++c)
            for (int r = 0; r < 8; ++r)
                n += service.requestCount(FakeImageService::tilePath("20190515024000", c, r));
        return n;
    }

    TempLibrary library;
    dispatch::ManualLoop loop;
    FakeImageService service;
    RecordingView view;
};

} // namespace veloran::test
