#pragma once

#include <string>
#include <string_view>

namespace veloran::foundation {

// Prints one trace line on standard output: whole, flushed, from any thread.
void trace(std::string_view line);

// The present date and time in the system's default text form,
// "2019-05-15 02:40:00 +0000" (UTC).
std::string currentDateText();

} // namespace veloran::foundation
