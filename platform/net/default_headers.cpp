/*
 * Builds the Accept-Encoding, Accept-Language and User-Agent values once and keeps them in a
 * function-local static. The language list comes from the locale environment variables and
 * LANGUAGE, ranked with falling q values. The User-Agent joins the main bundle's names and
 * versions with the kernel name and release from uname and libcurl's version.
 */
#include "platform/net/default_headers.h"
#include "platform/foundation/bundle.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace veloran::net {
namespace {

// "de_DE.UTF-8@euro" gives "de-DE"; the C locale names no language.
std::string languageTag(const std::string& localeName)
{
    std::string tag = localeName.substr(0, localeName.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX")
        return {};
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// The user's languages in order of preference, read as gettext reads them:
// LANGUAGE's list, unless the messages locale is C, else that locale.
std::vector<std::string> preferredLanguages()
{
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty value of LC_ALL, LC_MESSAGES and LANG is taken.
        if (value && *value) {
            locale = value;
            break;
        }
    }
    std::string base = languageTag(locale);
    // An unset, C or POSIX locale yields no languages, whatever LANGUAGE says.
    if (base.empty())
        return {};
    std::vector<std::string> languages;
    const char* list = std::getenv("LANGUAGE");
    std::string rest = list ? list : "";
    // "<=" lets the piece after a final ':' be read too; empty pieces give empty tags and are
    // skipped. Example: "fr:de_DE:fr" gives fr, de-DE.
    for (size_t start = 0; start <= rest.size();) {
        size_t end = std::min(rest.find(':', start), rest.size());
        std::string tag = languageTag(rest.substr(start, end - start));
        if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end())
            languages.push_back(tag);
        start = end + 1;
    }
    if (languages.empty())
        languages.push_back(base);
    return languages;
}

std::string acceptLanguage()
{
    // Only the first six languages are sent.
    static const std::array<const char*, 6> qualities{"1.0", "0.9", "0.8", "0.7", "0.6", "0.5"};
    std::vector<std::string> languages = preferredLanguages();
    if (languages.empty())
        languages.push_back("en");
    std::string value;
    for (size_t i = 0; i < languages.size() && i < qualities.size(); ++i)
        value += (i > 0 ? ", " : "") + languages[i] + ";q=" + qualities[i];
    return value;
}

// "6.1.0" from a kernel release such as "6.1.0-18-amd64" or "5.15".
std::string systemVersion(const char* release)
{
    int parts[3] = {0, 0, 0};
    const char* p = release;
    // Example: "5.15" gives "5.15.0"; a release that starts without a digit gives "0.0.0".
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i) {
        while (std::isdigit(static_cast<unsigned char>(*p)))
            parts[i] = parts[i] * 10 + (*p++ - '0');
        if (*p != '.')
            break;
        ++p;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string userAgent()
{
    const auto& bundle = foundation::Bundle::main();
    utsname names{};
    std::string system = "Linux 0.0.0";
    // When uname fails, "Linux 0.0.0" stands.
    if (::uname(&names) == 0)
        system = std::string(names.sysname) + " " + systemVersion(names.release);
    std::string product = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return bundle.executableName() + "/" + bundle.shortVersion() + " (" + bundle.identifier() +
           "; build:" + bundle.version() + "; " + system + ") " + product;
}

} // namespace

const DefaultHeaders& defaultHeaders()
{
    // The static is built on the first call, thread-safely.
    static const DefaultHeaders headers{"gzip;q=1.0, compress;q=0.5", acceptLanguage(), userAgent()};
    return headers;
}

} // namespace veloran::net
