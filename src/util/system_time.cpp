// The clock and locale of a POSIX system.

#include "util/system_time.h"

#include "util/clock.h"

#include <langinfo.h>
#include <locale.h>

namespace qinghe {

std::optional<std::tm> local_calendar_time(std::int64_t unix_seconds) {
    const auto seconds = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    return local;
}

bool user_locale_uses_24h() {
    // The user's own time locale from the environment, without touching the program's locale.
    const locale_t user = newlocale(LC_TIME_MASK, "", locale_t{});
    if (user == locale_t{}) {
        return true;
    }
    const bool h24 = time_format_uses_24h(nl_langinfo_l(T_FMT, user));
    freelocale(user);
    return h24;
}

} // namespace qinghe
