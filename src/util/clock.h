#pragma once

// Portable clock and time-format helpers; what needs the operating system is system_time.h.

#include <string>

namespace qinghe {

/// The current time as milliseconds since the Unix epoch in decimal digits (13 of them).
std::string now_millis_text();

/// Whether a strftime-style time format is a 24-hour one (it uses none of %r, %I, %l, %p).
bool time_format_uses_24h(const char* strftime_format);

} // namespace qinghe
