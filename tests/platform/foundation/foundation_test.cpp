/*
 * Tests the foundation layer. It covers keyed archives written and read as binary plists through
 * libplist, and the file helpers. It also covers the removal of temporary files left by ended
 * processes, where the library folder lies under the XDG variables, reading the built app bundles,
 * and the shape of the trace date text. Several tests change the process environment (TMPDIR,
 * XDG_DATA_HOME, HOME), and TempLibrary supplies their folders.
 */
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/library.h"
#include "platform/foundation/plist_handle.h"
#include "platform/foundation/trace.h"
#include "tests/support/leftovers.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

using namespace veloran::foundation;
using veloran::test::TempLibrary;

namespace {
std::string buildDir()
{
    return VELORAN_BUILD_DIR;
}

// What the original platform writes for a mutable text: the root object is a
// class instance with "NS.string".
std::string handMadeMutableTextArchive(const char* text)
{
    // The archive is built by hand. In $objects, index 0 is "$null", index 1 is the object with
    // NS.string and $class UID 2, and index 2 describes the class. $top's root UID 1 points at the
    // object.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t object = plist_new_dict();
    plist_dict_set_item(object, "NS.string", plist_new_string(text));
    plist_dict_set_item(object, "$class", plist_new_uid(2));
    plist_array_append_item(objects, object);
    plist_t cls = plist_new_dict();
    plist_dict_set_item(cls, "$classname", plist_new_string("NSMutableString"));
    plist_t classes = plist_new_array();
    for (const char* c : {"NSMutableString", "NSString", "NSObject"})
        plist_array_append_item(classes, plist_new_string(c));
    plist_dict_set_item(cls, "$classes", classes);
    plist_array_append_item(objects, cls);
    plist_dict_set_item(root, "$objects", objects);
    char* bin = nullptr;
    uint32_t length = 0;
    // plist_to_bin allocates the buffer, so the bytes are copied out before free. Freeing the root
    // also frees every item added under it.
    plist_to_bin(root, &bin, &length);
    std::string bytes(bin, length);
    free(bin);
    plist_free(root);
    return bytes;
}
} // namespace

TEST(KeyedArchiver, WritesTheKeyedArchiverLayout)
{
    std::string bytes = archivedData(ArchiveValue(std::string("DEC")));
    // Binary plists start with the 8-byte "bplist00" mark.
    ASSERT_EQ(bytes.substr(0, 8), "bplist00");
    PlistHandle root = parsePlist(bytes.data(), bytes.size());
    ASSERT_TRUE(root);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string text(xml, length);
    free(xml);
    // The XML form must show the archiver name, version 100000 and a root UID of 1. The $objects
    // array must hold "$null" followed by the string itself, stored directly rather than as a
    // class instance.
    EXPECT_NE(text.find("<key>$archiver</key>\n\t<string>NSKeyedArchiver</string>"), std::string::npos) << text;
    EXPECT_NE(text.find("<integer>100000</integer>"), std::string::npos);
    EXPECT_NE(text.find("<key>CF$UID</key>\n\t\t\t<integer>1</integer>"), std::string::npos) << text;
    EXPECT_NE(text.find("<string>$null</string>\n\t\t<string>DEC</string>"), std::string::npos) << text;
}

TEST(KeyedArchiver, RoundTripsAndReadsTheOriginalForms)
{
    // Booleans and strings, including non-ASCII text, must come back equal after archiving and
    // unarchiving.
    for (const ArchiveValue& value :
         {ArchiveValue(true), ArchiveValue(false), ArchiveValue(std::string("20190515024000")),
          ArchiveValue(std::string("中文 text"))})
        EXPECT_EQ(unarchiveData(archivedData(value)), value);
    // The class-instance form must unarchive to the same value as a plain string.
    EXPECT_EQ(unarchiveData(handMadeMutableTextArchive("1.0")), ArchiveValue(std::string("1.0")));

    // Empty data, non-plist text, a corrupt binary plist and a valid plist without the archive
    // keys must all fail.
    for (const std::string& junk : {std::string(), std::string("not a plist"), std::string("bplist00garbage"),
                                    std::string("<?xml version=\"1.0\"?><plist><dict/></plist>")})
        EXPECT_FALSE(unarchiveData(junk)) << junk;
}

TEST(Files, RemoveCreateListAndAtomicWrite)
{
    TempLibrary temp;
    const std::string dir = temp.root() + "/a/b";
    EXPECT_TRUE(createDirectory(dir));
    EXPECT_TRUE(createDirectory(dir)) << "an existing folder counts";
    ASSERT_TRUE(writeFileAtomically(dir + "/.hidden", "x"));
    ASSERT_TRUE(writeFileAtomically(dir + "/0.png", "y"));
    auto names = listDirectory(dir);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    // Names starting with a dot are listed, and the atomic writes leave no temporary file behind.
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "0.png"})) << "no temporary left behind";
    EXPECT_FALSE(createDirectory(dir + "/0.png")) << "a file stands there";
    EXPECT_FALSE(listDirectory(dir + "/missing"));
    EXPECT_TRUE(removeItem(temp.root() + "/a"));
    EXPECT_FALSE(fileExists(dir));
    // Removing an item that no longer exists fails.
    EXPECT_FALSE(removeItem(temp.root() + "/a"));
    // An atomic write into a missing folder fails rather than creating it.
    EXPECT_FALSE(writeFileAtomically(temp.root() + "/missing/x", "z"));
}

TEST(Files, LeftoversOfEndedRunsGoAndOthersStay)
{
    TempLibrary temp;
    const std::string own = temp.library();
    const std::string pictures = temp.root() + "/Pictures"; // the user's folder, with one file of ours
    const std::string tmp = temp.root() + "/tmp";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // dead is the id of a process that has already ended, and live is this test's own id.
    const std::string dead = std::to_string(veloran::test::endedProcessId());
    const std::string live = std::to_string(::getpid());
    // Each entry is a path and whether cleanup must remove it. In the library tree, at any depth,
    // ".<name>.tmp-<pid>-<number>" goes only when the pid has ended. Kept are live pids, pid 1, a
    // missing or non-numeric counter, and an empty name. Outside the library, only temporaries of
    // the listed wall.jpg and ended "veloran-download-<pid>-…" files in TMPDIR are removed.
    const std::vector<veloran::test::Leftover> files = {
        {own + "/.SDPLast.tmp-" + dead + "-0", true},
        {own + "/RealSav/.0240.jpg.tmp-" + dead + "-3", true},
        {own + "/RealSavLS/.0240.jpg.tmp-" + dead + "-12", true},
        {own + "/Desktop/deeper/.current.jpg.tmp-" + dead + "-1", true},
        {own + "/RealSavLS/.0240.jpg.tmp-" + live + "-1", false},
        {own + "/.SetB.tmp-1-0", false}, // a process that runs, though not ours
        {own + "/RealSav/0240.jpg", false},
        {own + "/RealSav/.0240.jpg.tmp-" + dead, false},
        {own + "/RealSav/.0240.jpg.tmp-" + dead + "-x", false},
        {own + "/.tmp-" + dead + "-0", false},
        {pictures + "/.wall.jpg.tmp-" + dead + "-0", true},
        {pictures + "/.wall.jpg.tmp-" + live + "-0", false},
        {pictures + "/.other.jpg.tmp-" + dead + "-0", false},
        {pictures + "/wall.jpg", false},
        {tmp + "/veloran-download-" + dead + "-AbC123", true},
        {tmp + "/veloran-download-" + live + "-AbC123", false},
        {tmp + "/veloran-download-AbC123", false}, // no process in the name
        {tmp + "/.x.tmp-" + dead + "-0", false},
        {tmp + "/other-download-" + dead + "-AbC123", false},
    };
    ASSERT_TRUE(veloran::test::plantLeftovers(files));
    const std::string folderNamedLikeOne = own + "/.RealSav.tmp-" + dead + "-0";
    ASSERT_TRUE(createDirectory(folderNamedLikeOne));

    // The second argument names files outside the library whose own temporaries may be removed, so
    // .wall.jpg goes and .other.jpg stays.
    removeLeftoverTemporaryFiles(own, {pictures + "/wall.jpg"});
    veloran::test::expectOnlyMarkedRemoved(files);
    // A folder with a matching name is left alone.
    EXPECT_TRUE(isDirectory(folderNamedLikeOne));
    ::unsetenv("TMPDIR");
}

TEST(Library, FollowsXdgDataHomeAndIsCreated)
{
    TempLibrary temp;
    auto folder = libraryFolder();
    ASSERT_TRUE(folder);
    // With XDG_DATA_HOME set, as the expected root + "/data" shows, the folder is a fixed subpath
    // of it, and the call also creates it.
    EXPECT_EQ(*folder, temp.root() + "/data/Com.Pondrake.Tessmor/Library");
    EXPECT_TRUE(isDirectory(*folder));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", temp.root().c_str(), 1);
    // Without XDG_DATA_HOME it falls back to HOME + "/.local/share", the XDG default.
    EXPECT_EQ(libraryFolder(), temp.root() + "/.local/share/Com.Pondrake.Tessmor/Library");
}

TEST(Bundle, ReadsTheBuiltBundles)
{
    // The bundles are read from the build output, so this test needs the app to have been built
    // first.
    auto veloran = Bundle::atPath(buildDir() + "/Veloran.app");
    ASSERT_TRUE(veloran);
    EXPECT_EQ(veloran->identifier(), "Com.Pondrake.Tessmor");
    EXPECT_EQ(veloran->executableName(), "Veloran");
    EXPECT_EQ(veloran->shortVersion(), "1.0");
    EXPECT_EQ(veloran->version(), "1");
    auto quillet = Bundle::atPath(buildDir() + "/Veloran.app/Contents/Library/LoginItems/Quillet.app");
    ASSERT_TRUE(quillet);
    EXPECT_EQ(quillet->identifier(), "Com.Pondrake.Quillet");
    EXPECT_TRUE(fileExists(quillet->executablePath()));
    // Walking up from the executable inside Contents must give the bundle's own path.
    EXPECT_EQ(enclosingBundlePath(quillet->executablePath()), quillet->bundlePath());
    EXPECT_FALSE(Bundle::atPath(buildDir() + "/nothing.app"));
    // A name with ".." that would leave the resource folder gives no path.
    EXPECT_FALSE(veloran->pathForResource("../Info", "plist")) << "names never leave the resource folder";
}

TEST(Trace, DateTextHasTheDefaultForm)
{
    // "2019-05-15 02:40:00 +0000": digits everywhere but the fixed marks.
    const std::string text = currentDateText();
    // Each 'd' must be a digit and every other character must match exactly, so the offset is
    // always "+0000".
    const std::string shape = "dddd-dd-dd dd:dd:dd +0000";
    ASSERT_EQ(text.size(), shape.size()) << text;
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i])
            << text;
}
