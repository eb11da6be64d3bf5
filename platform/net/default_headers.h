#pragma once

#include <string>

namespace veloran::net {

// The values of the three headers every request carries.
struct DefaultHeaders {
    std::string acceptEncoding;
    std::string acceptLanguage;
    std::string userAgent;
};

// Built once from the user's preferred languages, the main bundle and the
// running system.
const DefaultHeaders& defaultHeaders();

} // namespace veloran::net
