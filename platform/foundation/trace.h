#pragma once

#include <string>
#include <string_view>

namespace veloran::foundation {

// Prints one trace line on standard output: whole, flushed, from any thread.
void trace(std::string_view line);

// Prints `line` when it differs from the last line said on `topic`: a
// standing problem is said once, and again only when it changes. An empty
// line says nothing and lets the next problem be said again.
void traceOnChange(const std::string& topic, const std::string& line);

// The present date and time in the system's default text form,
// "2019-05-15 02:40:00 +0000" (UTC).
std::string currentDateText();

} // namespace veloran::foundation
