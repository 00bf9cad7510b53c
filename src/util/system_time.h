#pragma once

// The clock and locale as the operating system keeps them. system_time.cpp is the POSIX
// implementation; the Windows one is in src/platform/windows, with the other Windows-only calls.

#include <cstdint>
#include <ctime>
#include <optional>

namespace qinghe {

/// The computer's local calendar date and time of a Unix time in seconds, in its own time
/// zone; nothing when the system cannot represent it.
std::optional<std::tm> local_calendar_time(std::int64_t unix_seconds);

/// Whether the user's locale writes times on the 24-hour clock. A locale that cannot be read
/// counts as 24-hour.
bool user_locale_uses_24h();

} // namespace qinghe
