#pragma once

#include <QUrl>

#include <functional>

namespace veloran::shell {

// Opens a web page in the default browser, or a folder (a file URL) in the
// user's file manager. Every page and folder the windows open goes through
// here, so that tests can put a recorder in its place.
bool openURL(const QUrl& url);

using URLOpener = std::function<bool(const QUrl&)>;
// Replaces the opener; an empty function restores QDesktopServices::openUrl.
void setURLOpener(URLOpener opener);

} // namespace veloran::shell
