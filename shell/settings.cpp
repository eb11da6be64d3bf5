/*
 * Resolves the program's service addresses: each comes from its environment variable when that
 * holds a valid http or https URL with a host, and otherwise from a built-in default.
 */
#include "shell/settings.h"

#include "platform/foundation/trace.h"

#include <QUrl>

#include <cstdlib>

namespace veloran::shell {
namespace {

// The trace keyed by the variable name receives a warning for a rejected value and an empty text
// for an accepted one.
std::string fromEnvironment(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return fallback;
    const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        foundation::traceOnChange(variable,
                                  std::string(variable) + " is not an http or https URL: the built-in address is used");
        return fallback;
    }
    foundation::traceOnChange(variable, "");
    return value;
}

} // namespace

std::string indexURL()
{
    return fromEnvironment("VELORAN_INDEX_URL", "https://himawari8.nict.go.jp/img/D531106/latest.json");
}

std::string updatePageURL()
{
    return fromEnvironment("VELORAN_UPDATE_URL", "https://www.pondrake.com/veloran/");
}

std::string contactPageURL()
{
    return fromEnvironment("VELORAN_CONTACT_URL", "https://weibo.com/pondrake");
}

std::string storePageURL()
{
    return fromEnvironment("VELORAN_STORE_URL", "https://apps.pondrake.com/cn/app/id1441235107?mt=8&ign-mpt=uo%3D4");
}

} // namespace veloran::shell
