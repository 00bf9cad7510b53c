#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace qinghe::platform {

/// The computer's local calendar date and time of a Unix time in seconds, in its own time
/// zone; nothing when the system cannot represent it.
std::optional<std::tm> local_calendar_time(std::int64_t unix_seconds);

/// Whether the user's locale writes times on the 24-hour clock. A locale that cannot be read
/// counts as 24-hour.
bool user_locale_uses_24h();

/// Whether a strftime-style time format is a 24-hour one (it uses none of %r, %I, %l, %p).
bool time_format_uses_24h(const char* strftime_format);

} // namespace qinghe::platform
