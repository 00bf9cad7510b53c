// The clock and locale of Windows.

#include "util/system_time.h"

#include "util/clock.h"
#include "windows_api.h"

#include <cstdlib>

namespace qinghe {

std::optional<std::tm> local_calendar_time(std::int64_t unix_seconds) {
    const auto seconds = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_s(&local, &seconds) != 0) {
        return std::nullopt;
    }
    return local;
}

bool user_locale_uses_24h() {
    // LOCALE_ITIME answers "0" for the 12-hour clock and "1" for the 24-hour one; a failed
    // call leaves no digits, which reads as 0.
    char answer[4] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, answer, sizeof answer);
    return std::atoi(answer) != 0;
}

} // namespace qinghe
