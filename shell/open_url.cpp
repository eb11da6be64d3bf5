/*
 * Opens URLs through a replaceable function, falling back to QDesktopServices whenever the stored
 * function is empty.
 */
#include "shell/open_url.h"

#include <QDesktopServices>

namespace veloran::shell {
namespace {
URLOpener g_opener;
}

bool openURL(const QUrl& url)
{
    if (g_opener)
        return g_opener(url);
    return QDesktopServices::openUrl(url);
}

void setURLOpener(URLOpener opener)
{
    g_opener = std::move(opener);
}

} // namespace veloran::shell
