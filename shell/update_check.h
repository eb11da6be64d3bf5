#pragma once

#include "platform/net/http_client.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace veloran::ui {
class ApplicationDelegate;
}

namespace veloran::shell {

// The pieces a scan of the update page gathers, scanning as the platform's
// text scanner does by default: white space and line breaks in front of each
// scan are skipped, the text counts as ended when only they remain, and
// matching ignores letter case. Each pass takes the text from the next
// "最新版本" up to, not including, the next "</p>" (or the end); the pass that
// finds no further marker appends the previous piece once more. Empty when
// the text is blank or holds no marker.
std::vector<QString> gatherPieces(const QString& text);

enum class UpdatePageReading {
    noAnswer,     // not UTF-8, no marker, or a lone announcement without "</p>"
    current,      // the first announcement reads exactly "最新版本 1.0"
    otherVersion, // it reads anything else
};

// What the body of the maker's update page says about the running version.
UpdatePageReading readUpdatePage(const std::string& body);

// The one check per launch: a GET of the maker's update page whose answer
// goes to handleUpdatePage on the main queue. `sender` is the application
// delegate, kept only as the sender of the window it may show.
void startUpdateCheck(ui::ApplicationDelegate* sender);

// When the page names another version: slides the main window's update
// button into view over 1.0 s and, unless DTP holds "1.0", opens the window
// "Update". A failed request or a page without a clear announcement does
// nothing.
void handleUpdatePage(const net::HttpResponse& response, ui::ApplicationDelegate* sender);
// The same with the button to slide given; null slides nothing.
void handleUpdatePage(const net::HttpResponse& response, ui::ApplicationDelegate* sender, QWidget* updateButton);

} // namespace veloran::shell
