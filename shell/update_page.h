#pragma once

#include <QString>

#include <string>
#include <vector>

namespace veloran::shell {

// The marker that opens the announcement on the maker's update page, and the
// end marker that closes it.
inline constexpr const char* kVersionMarker = "最新版本";
inline constexpr const char* kEndMarker = "</p>";

// The pieces a scan of the update page gathers, scanning as the platform's
// text scanner does by default: white space and line breaks in front of each
// scan are skipped, the text counts as ended when only they remain, and
// matching ignores letter case. Each pass takes the text from the next
// marker up to, not including, the next end marker (or the end of the text);
// the pass that finds no further marker appends the previous piece once more.
// Empty when the text is blank or holds no marker.
std::vector<QString> gatherPieces(const QString& text);

enum class UpdatePageReading {
    noAnswer,     // not UTF-8, no marker, or a lone announcement without an end marker
    current,      // the first announcement equals the current-version text exactly
    otherVersion, // it reads anything else
};

// What the body of the maker's update page says, compared with
// `currentText` ("最新版本 1.0" for the running version).
UpdatePageReading readUpdatePage(const std::string& body, const QString& currentText);

} // namespace veloran::shell
