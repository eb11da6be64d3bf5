/*
 * Pins down how the update page is cut into pieces and read. gatherPieces starts a piece at each
 * 最新版本 and ends it before a </p> matched in any letter case, keeping inner and trailing white
 * space. Judging by the cases, the last piece closed by an end marker is listed twice. A piece
 * that runs to the end of the text with no end marker is listed once. readUpdatePage compares the
 * first closed piece with the current version text as it stands. It answers noAnswer when there is
 * no closed piece or the body is not valid UTF-8.
 */
#include "shell/update_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace veloran::shell;

// Converts the pieces to UTF-8 std::strings, so they compare with the UTF-8 literals in the cases
// and print readably on failure.
std::vector<std::string> utf8(const std::vector<QString>& pieces)
{
    std::vector<std::string> out;
    for (const QString& piece : pieces)
        out.push_back(piece.toStdString());
    return out;
}

TEST(UpdatePageScan, GathersPiecesAsTheScannerDoes)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
    };
    // Texts with no marker, including white space only and one with a U+3000 ideographic space,
    // give no pieces at all.
    const Case cases[] = {
        {"empty", "", {}},
        {"white space and line breaks only", " \t\r\n \u3000\n", {}},
        {"no marker", "<p>Veloran 1.1</p>", {}},
        {"marker at the very start", "最新版本 1.1</p>", {"最新版本 1.1", "最新版本 1.1"}},
        {"announcement in a page", "<html><p>最新版本 1.1</p></html>", {"最新版本 1.1", "最新版本 1.1"}},
        {"only white space after the end marker", "<p>最新版本 1.1</p>\n  \n", {"最新版本 1.1", "最新版本 1.1"}},
        {"no end marker", "<p>最新版本 1.1", {"最新版本 1.1"}},
        {"no end marker, trailing line break kept", "<p>最新版本 1.1\n", {"最新版本 1.1\n"}},
        {"space before the end marker kept", "<p>最新版本 1.0 </p>", {"最新版本 1.0 ", "最新版本 1.0 "}},
        {"line break inside the piece kept", "<p>最新版本\n1.0</p>", {"最新版本\n1.0", "最新版本\n1.0"}},
        {"end marker in capitals", "<p>最新版本 1.0</P>", {"最新版本 1.0", "最新版本 1.0"}},
        {"two announcements",
         "<p>最新版本 1.0</p><p>最新版本 1.1</p>",
         {"最新版本 1.0", "最新版本 1.1", "最新版本 1.1"}},
        {"second announcement without end marker",
         "<p>最新版本 1.1</p><p>最新版本 2.0",
         {"最新版本 1.1", "最新版本 2.0"}},
        {"end marker before the marker", "</p>最新版本 1.1</p>", {"最新版本 1.1", "最新版本 1.1"}},
        {"marker twice before an end marker",
         "最新版本 最新版本 1.1</p>",
         {"最新版本 最新版本 1.1", "最新版本 最新版本 1.1"}},
        {"empty announcement", "最新版本</p>", {"最新版本", "最新版本"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8(gatherPieces(QString::fromStdString(c.text))), c.pieces);
    }
}

// Each body is read against the fixed text 最新版本 1.0.
TEST(UpdatePageScan, ReadsThePageAgainstTheCurrentVersionText)
{
    const QString current = QStringLiteral("最新版本 1.0");
    struct Case {
        const char* name;
        std::string body;
        UpdatePageReading reading;
    };
    // The match is exact: one extra space, a doubled space or a full-width space all read as
    // otherVersion, while only the end marker's letter case is ignored. Any invalid, cut-off or
    // overlong UTF-8 sequence anywhere gives noAnswer, even after a valid announcement.
    const Case cases[] = {
        {"current", "<p>最新版本 1.0</p>", UpdatePageReading::current},
        {"current, the page ending at the end marker", "最新版本 1.0</p>", UpdatePageReading::current},
        {"newer version", "<p>最新版本 1.1</p>", UpdatePageReading::otherVersion},
        {"older version", "<p>最新版本 0.9</p>", UpdatePageReading::otherVersion},
        {"trailing space", "<p>最新版本 1.0 </p>", UpdatePageReading::otherVersion},
        {"two spaces", "<p>最新版本  1.0</p>", UpdatePageReading::otherVersion},
        {"full-width space", "<p>最新版本\u30001.0</p>", UpdatePageReading::otherVersion},
        {"upper-case end marker", "<p>最新版本 1.0</P>", UpdatePageReading::current},
        {"first of two announcements counts (current)", "<p>最新版本 1.0</p><p>最新版本 1.1</p>",
         UpdatePageReading::current},
        {"first of two announcements counts (newer)", "<p>最新版本 1.1</p><p>最新版本 1.0</p>",
         UpdatePageReading::otherVersion},
        {"no end marker", "<p>最新版本 1.1", UpdatePageReading::noAnswer},
        {"no marker", "<p>Veloran 1.1</p>", UpdatePageReading::noAnswer},
        {"empty body", "", UpdatePageReading::noAnswer},
        {"white space only", " \n\t ", UpdatePageReading::noAnswer},
        {"invalid byte", "<p>最新版本 1.1</p>\xff", UpdatePageReading::noAnswer},
        {"sequence cut off at the end", "<p>最新版本 1.1</p>\xe6\x9c", UpdatePageReading::noAnswer},
        {"overlong encoding", "<p>最新版本 1.1</p>\xc0\xaf", UpdatePageReading::noAnswer},
        {"GBK bytes", "<p>\xd7\xee\xd0\xc2\xb0\xe6\xb1\xbe 1.1</p>", UpdatePageReading::noAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readUpdatePage(c.body, current), c.reading);
    }
}

} // namespace
