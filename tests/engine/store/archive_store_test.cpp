/*
 * Exercises the archive store against a temporary library whose base path ends in a slash. Values
 * are saved with saveArchive, which reaches disk only once the main loop runs, and read back with
 * loadArchive or the typed loadText and loadBool. The file name is joined from an extra part, the
 * sub path and the name, in that order. The folder helpers createFolder, listFolder and
 * removeIfExists are checked on missing, existing and wrong-kind paths.
 */
#include "engine/store/archive_store.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/files.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace veloran;
using dispatch::ManualLoop;
using test::TempLibrary;

TEST(ArchiveStore, RoundTripsThroughThePathRule)
{
    ManualLoop loop;
    TempLibrary temp;
    const std::string base = *libraryBase();
    EXPECT_EQ(base, temp.library() + "/");

    EXPECT_FALSE(loadArchive("SetA", "", base)) << "no file";
    saveArchive(true, "SetA", "", base);
    saveArchive(std::string("DEC"), "YDK-INFO", "", base);
    // The doubled "/" names the same file as the plain name.
    saveArchive(std::string("20190515024000"), "Last", "/SDP", base);
    // The loads below come only after the loop has run the queued saves.
    loop.runUntilIdle();
    EXPECT_EQ(loadArchive("SetA", "", base), ArchiveValue(true));
    EXPECT_EQ(loadArchive("YDK-INFO", "", base), ArchiveValue(std::string("DEC")));
    EXPECT_EQ(loadArchive("SDPLast", "", base), ArchiveValue(std::string("20190515024000")));
    EXPECT_EQ(loadText("SDPLast"), "20190515024000");
    EXPECT_EQ(loadBool("SetA"), true);
    EXPECT_EQ(loadBool("YDK-INFO"), std::nullopt) << "another kind of value";
    EXPECT_EQ(loadArchive("Last", "", base, "SDP"), ArchiveValue(std::string("20190515024000")))
        << "extra goes before sub and name";
}

TEST(ArchiveStore, LastWriteWinsAndReplacesWhole)
{
    ManualLoop loop;
    TempLibrary temp;
    const std::string base = *libraryBase();
    // i runs 0 to 99; the last save, i = 99, is odd and writes false.
    for (int i = 0; i < 100; ++i)
        saveArchive(i % 2 == 0, "SetB", "", base);
    saveArchive(std::string("x"), "isBOX", "", base);
    // A bool over a string: the new kind replaces the whole file rather than merging with it.
    saveArchive(false, "isBOX", "", base);
    loop.runUntilIdle();
    EXPECT_EQ(loadArchive("SetB", "", base), ArchiveValue(false));
    EXPECT_EQ(loadArchive("isBOX", "", base), ArchiveValue(false));
    auto names = listFolder("", base);
    EXPECT_EQ(names.size(), 2u) << "no temporary files left";
}

TEST(ArchiveStore, NonArchiveFilesAndFailedWrites)
{
    ManualLoop loop;
    TempLibrary temp;
    const std::string base = *libraryBase();
    ASSERT_TRUE(foundation::writeFileAtomically(base + "SDPLast", "20190515024000"));
    // A plain text file under an archive name is not read as an archive, so both readers report
    // nothing.
    EXPECT_FALSE(loadArchive("SDPLast", "", base));
    EXPECT_EQ(loadText("SDPLast"), std::nullopt);
    // A write into a missing folder fails quietly and leaves nothing.
    saveArchive(true, "x", "/missing/", base);
    loop.runUntilIdle();
    EXPECT_FALSE(foundation::fileExists(base + "missing"));
}

TEST(ArchiveStore, Folders)
{
    TempLibrary temp;
    const std::string base = *libraryBase();
    EXPECT_TRUE(listFolder("PicRE/", base).empty()) << "missing folder";
    EXPECT_FALSE(removeIfExists("PicRE", base));
    EXPECT_TRUE(createFolder("PicRE", base));
    EXPECT_TRUE(createFolder("PicRE", base)) << "existing folder";
    // .DS_Store is listed like any other name; the order is not relied on, hence the sort.
    for (const char* n : {"0.png", "63.png", ".DS_Store"})
        ASSERT_TRUE(foundation::writeFileAtomically(base + "PicRE/" + n, "t"));
    auto names = listFolder("PicRE/", base);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".DS_Store", "0.png", "63.png"}));
    // createFolder reports false where a file already holds the name, but true for a folder that
    // already exists.
    EXPECT_FALSE(createFolder("PicRE/0.png", base)) << "a file stands there";
    EXPECT_TRUE(listFolder("PicRE/0.png", base).empty()) << "not a folder";
    EXPECT_TRUE(removeIfExists("PicRE", base)) << "a folder with content";
    EXPECT_FALSE(foundation::fileExists(base + "PicRE"));
    EXPECT_TRUE(createFolder("RealSav/deep/er", base)) << "with parents";
}
