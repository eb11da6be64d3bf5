#pragma once

#include <string>

namespace veloran::shell {

// The running version, compiled in: the update check compares the maker's
// page with "最新版本 " + it, and the update window stores it in DTP.
inline constexpr const char* kRunningVersion = "1.0";

// Addresses: a compiled-in default each, overridden by an environment
// variable that holds an http(s) URL (anything else keeps the default).
// VELORAN_INDEX_URL: the image service's "latest.json".
std::string indexURL();
// VELORAN_UPDATE_URL: the maker's page, read by the update check and opened
// in the browser.
std::string updatePageURL();
// VELORAN_CONTACT_URL: the author's contact page.
std::string contactPageURL();
// VELORAN_STORE_URL: the product's page in the application store.
std::string storePageURL();

} // namespace veloran::shell
