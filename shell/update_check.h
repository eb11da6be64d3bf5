#pragma once

#include "platform/net/http_client.h"

class QWidget;

namespace veloran::ui {
class ApplicationDelegate;
}

namespace veloran::shell {

// The one check per launch: a GET of the maker's update page whose answer
// goes to handleUpdatePage on the main queue. `sender` is the application
// delegate, the sender of the window the check may show.
void startUpdateCheck(ui::ApplicationDelegate* sender);

// When the page names a version other than the running one: slides the main
// window's update button into view over 1.0 s and, unless DTP holds the
// running version, opens the window "Update". A failed request, a body that
// is not UTF-8 or a page without a closed announcement does nothing.
void handleUpdatePage(const net::HttpResponse& response, ui::ApplicationDelegate* sender);
// The same with the button to slide given; null slides nothing.
void handleUpdatePage(const net::HttpResponse& response, ui::ApplicationDelegate* sender, QWidget* updateButton);

// Where the button rests once slid in (y-up, in the main view).
inline constexpr double kUpdateButtonShownX = -1;
inline constexpr double kUpdateButtonShownY = 419;

} // namespace veloran::shell
