/*
 * Runs the gsettings-based desktop backends against the real gsettings tool, using its keyfile
 * store in a temporary config folder, and reads the keys back with gsettings to see what the
 * desktop would show. The fixture builds one environment for every run and skips when gsettings is
 * missing. It also points XDG_DATA_HOME at a folder with awkward characters, so the private copy's
 * path and URI have to survive quoting. The tests cover GNOME's two picture URIs and options, an
 * older schema compiled on the spot, the Cinnamon and MATE keys, setups that must fail, and the
 * GVariant string text helpers.
 */
#include "platform/workspace/backend_command.h"
#include "platform/workspace/backend_gsettings.h"
#include "platform/workspace/backend_private_copy.h"
#include "platform/workspace/session_backends.h"
#include "tests/platform/desktop/desktop_fixtures.h"
#include "tests/support/temp_library.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>

using namespace veloran;
using namespace veloran::workspace;

namespace {

// gsettings with its keyfile backend under a temporary XDG_CONFIG_HOME:
// every run, ours and the checking ones, shares the same store.
class GsettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_environment = test::baseEnvironment();
        // With the keyfile backend, gsettings keeps its values under XDG_CONFIG_HOME, so the
        // backend's runs and the test's own get and set runs all read and write the same temporary
        // store.
        m_environment["GSETTINGS_BACKEND"] = "keyfile";
        m_environment["XDG_CONFIG_HOME"] = m_temp.root() + "/config";
        m_environment["HOME"] = m_temp.root();
        // The session bus address is dropped, so no run depends on a bus of the machine running
        // the tests.
        m_environment.erase("DBUS_SESSION_BUS_ADDRESS");
        auto tool = findProgram("gsettings", m_environment);
        if (!tool)
            GTEST_SKIP() << "gsettings is not installed";
        m_gsettings = *tool;
        // Awkward characters in the Library folder reach the URI and the path.
        const std::string data = m_temp.root() + "/" + test::kAwkwardName;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }

    std::string get(const std::string& schema, const std::string& key)
    {
        // Only the first output line is parsed as a GVariant string literal, so output
        // "'scaled'\n" gives "scaled". When the run or the parse fails, the test fails and the
        // empty string is returned.
        auto run = runCommand({m_gsettings, "get", schema, key}, m_environment);
        EXPECT_TRUE(run.succeeded()) << run.errors;
        auto value = parseGvariantString(run.output.substr(0, run.output.find('\n')));
        EXPECT_TRUE(value) << run.output;
        return value.value_or("");
    }

    void set(const std::string& schema, const std::string& key, const std::string& value)
    {
        // The value must already be GVariant text, quotes included, for example "'centered'".
        EXPECT_TRUE(runCommand({m_gsettings, "set", schema, key, value}, m_environment).succeeded());
    }

    std::string source(const std::string& bytes)
    {
        // Each call writes to the same path, overwriting the last picture. The space and
        // apostrophe in the name have to reach the copy intact.
        const std::string path = m_temp.root() + "/RealSavLS/-0220 it's.jpg";
        test::writeFile(path, bytes);
        return path;
    }

    static std::string pathOf(const std::string& uri)
    {
        // StrictMode makes isValid fail on a raw space, double quote or backslash, so this check
        // demands a properly percent-encoded file URI.
        QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
        EXPECT_TRUE(url.isValid() && url.isLocalFile()) << uri;
        return url.toLocalFile().toStdString();
    }

    test::TempLibrary m_temp;
    Environment m_environment;
    std::string m_gsettings;
};

} // namespace

TEST_F(GsettingsTest, GnomeSetsBothUrisWithOptionsAndSurvivesRewriteAndDeletion)
{
    const std::string schema = "org.gnome.desktop.background";
    set(schema, "picture-options", "'centered'");
    set(schema, "primary-color", "'#112233'");
    auto env = m_environment;
    env["XDG_CURRENT_DESKTOP"] = "ubuntu:GNOME";
    auto backend = makeSessionBackend(env);
    ASSERT_TRUE(backend);
    // The backend reads picture-options into kScalingOption and primary-color into kColorOption,
    // which is why the two values set above come back here.
    auto options = backend->options(Screen{});
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, (DesktopImageOptions{{kScalingOption, "centered"}, {kColorOption, "#112233"}}));

    (*options)[kScalingOption] = "scaled";
    const std::string file = source("first picture");
    std::string error;
    ASSERT_TRUE(backend->setImage(file, Screen{}, *options, &error)) << error;
    // GNOME gets the same URI in both picture-uri and picture-uri-dark.
    const std::string first = get(schema, "picture-uri");
    EXPECT_EQ(get(schema, "picture-uri-dark"), first);
    EXPECT_EQ(get(schema, "picture-options"), "scaled");
    EXPECT_EQ(get(schema, "primary-color"), "#112233");
    // The URI points at a copy holding the source's bytes, not at the source file.
    EXPECT_EQ(test::readFile(pathOf(first)), "first picture");

    // The same file rewritten (the next day's image of this frame time) must
    // reach the desktop under a new name, or it keeps the old picture.
    test::writeFile(file, "next day");
    ASSERT_TRUE(backend->setImage(file, Screen{}, *options, &error)) << error;
    const std::string second = get(schema, "picture-uri");
    // A rewritten file gets a new copy name, so the URI changes even though the source path is the
    // same.
    EXPECT_NE(second, first);
    EXPECT_EQ(test::readFile(pathOf(second)), "next day");
    EXPECT_FALSE(std::filesystem::exists(pathOf(first))) << "the earlier copy is cleaned up";

    // The caller deletes its file right after setting it: the desktop's file stays.
    std::filesystem::remove(file);
    // Removing the source leaves the desktop's copy in place.
    EXPECT_EQ(test::readFile(pathOf(get(schema, "picture-uri"))), "next day");

    // A missing file is not handed to the desktop (it would show black).
    EXPECT_FALSE(backend->setImage(file, Screen{}, *options, &error));
    // A failed call leaves the keys at the earlier URI.
    EXPECT_EQ(get(schema, "picture-uri"), second);
    // Exactly one file is left in the copy folder: the second copy. The first was removed and the
    // failed call added nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(pathOf(second)).parent_path()),
                            std::filesystem::directory_iterator{}),
              1);
}

// Compiles a schema that has no picture-uri-dark key, then checks that the GNOME backend still
// reads the defaults and sets the picture.
TEST_F(GsettingsTest, OlderGnomeSchemaWithoutTheDarkPicture)
{
    auto compiler = findProgram("glib-compile-schemas", m_environment);
    if (!compiler)
        GTEST_SKIP() << "glib-compile-schemas is not installed";
    const std::string schemas = m_temp.root() + "/schemas";
    test::writeFile(schemas + "/org.gnome.desktop.background.gschema.xml",
                    "<schemalist><schema id=\"org.gnome.desktop.background\" path=\"/org/gnome/desktop/background/\">"
                    "<key name=\"picture-uri\" type=\"s\"><default>''</default></key>"
                    "<key name=\"picture-options\" type=\"s\"><default>'zoom'</default></key>"
                    "<key name=\"primary-color\" type=\"s\"><default>'#000000'</default></key>"
                    "</schema></schemalist>");
    // glib-compile-schemas writes the compiled schemas into that folder, and GSETTINGS_SCHEMA_DIR
    // then makes gsettings use them instead of the system ones.
    ASSERT_TRUE(runCommand({*compiler, schemas}, m_environment).succeeded());
    m_environment["GSETTINGS_SCHEMA_DIR"] = schemas;

    // This backend is made directly rather than through makeSessionBackend, and the last check
    // expects picture-uri to hold the file's own path, not a copy.
    auto backend = GsettingsBackend::gnome(m_environment);
    auto options = backend->options(Screen{});
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, (DesktopImageOptions{{kScalingOption, "zoom"}, {kColorOption, "#000000"}}));
    const std::string file = source("old schema");
    std::string error;
    ASSERT_TRUE(backend->setImage(file, Screen{}, *options, &error)) << error;
    EXPECT_EQ(pathOf(get("org.gnome.desktop.background", "picture-uri")), file);
}

TEST_F(GsettingsTest, CinnamonAndMateKeepTheirOwnKeys)
{
    struct Case {
        std::string desktop, schema, key;
        bool uri;
    };
    const Case cases[] = {
        {"X-Cinnamon", "org.cinnamon.desktop.background", "picture-uri", true},
        {"MATE", "org.mate.background", "picture-filename", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        auto schemas = runCommand({m_gsettings, "list-schemas"}, m_environment);
        // list-schemas prints one name per line. Searching with the newline keeps a longer schema
        // name that merely starts with this one from matching. A missing schema counts as a
        // failure rather than a skip, and the loop moves on to the next row.
        if (schemas.output.find(c.schema + "\n") == std::string::npos) {
            ADD_FAILURE() << c.schema << " is not installed (tools/debian-packages.txt)";
            continue;
        }
        set(c.schema, "picture-options", "'stretched'");
        auto env = m_environment;
        env["XDG_CURRENT_DESKTOP"] = c.desktop;
        auto backend = makeSessionBackend(env);
        ASSERT_TRUE(backend);
        auto options = backend->options(Screen{});
        ASSERT_TRUE(options);
        EXPECT_EQ((*options)[kScalingOption], "stretched");
        const std::string file = source(c.desktop);
        std::string error;
        ASSERT_TRUE(backend->setImage(file, Screen{}, *options, &error)) << error;
        const std::string value = get(c.schema, c.key);
        // Cinnamon stores a URI and MATE a plain path, so only the URI is turned into a path.
        const std::string shown = c.uri ? pathOf(value) : value;
        EXPECT_EQ(test::readFile(shown), c.desktop);
        EXPECT_NE(shown, file) << "the desktop shows a private copy";
        // The copy has to lie right under root + "/" + kAwkwardName, the XDG_DATA_HOME set in
        // SetUp, so the awkward folder name reached the stored value intact.
        EXPECT_EQ(shown.find(test::kAwkwardName), m_temp.root().size() + 1) << shown;
    }
}

TEST_F(GsettingsTest, NoGsettingsOrNoSchemaGivesNoOptions)
{
    test::TempFolder empty;
    auto env = m_environment;
    // With PATH set to an empty folder, gsettings cannot be found and options must be empty.
    env["PATH"] = empty.path();
    EXPECT_FALSE(GsettingsBackend::gnome(env)->options(Screen{}));
    auto noSchema = std::make_shared<GsettingsBackend>("x", "org.example.missing",
                                                       std::vector<std::string>{"picture-uri"}, true, m_environment);
    EXPECT_FALSE(noSchema->options(Screen{}));
    std::string error;
    // With a schema that is not installed, setImage fails and fills in the error text.
    EXPECT_FALSE(noSchema->setImage(source("x"), Screen{}, {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(GvariantText, StringsRoundTrip)
{
    // Each text must survive gvariantStringLiteral and then parseGvariantString unchanged,
    // including quotes, backslashes and non-ASCII text.
    for (std::string text : {"", "plain", "it's", "say \"hi\"", "back\\slash", "both ' and \"", "ünï 地球"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseGvariantString(gvariantStringLiteral(text)), text);
    }
    EXPECT_EQ(parseGvariantString("\"it's\""), "it's");
    EXPECT_EQ(parseGvariantString("'tab\\there \\u00fc'"), "tab\there \xC3\xBC");
    for (std::string bad : {"", "'", "plain", "'open", "'a'b'", "'\\u00'"})
        EXPECT_FALSE(parseGvariantString(bad)) << bad;
}
