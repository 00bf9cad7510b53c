#include "platform/system_time.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace qinghe::platform {

std::optional<std::tm> local_calendar_time(std::int64_t unix_seconds) {
    const auto seconds = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0) {
        return std::nullopt;
    }
#else
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
#endif
    return local;
}

bool time_format_uses_24h(const char* strftime_format) {
    const std::string_view format = strftime_format;
    for (const std::string_view twelve_hour : {"%r", "%I", "%l", "%p"}) {
        if (format.find(twelve_hour) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool user_locale_uses_24h() {
#ifdef _WIN32
    // LOCALE_ITIME answers "0" for the 12-hour clock and "1" for the 24-hour one; a failed
    // call leaves no digits, which reads as 0.
    char answer[4] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, answer, sizeof answer);
    return std::atoi(answer) != 0;
#else
    // The user's own time locale from the environment, without touching the program's locale.
    const locale_t user = newlocale(LC_TIME_MASK, "", locale_t{});
    if (user == locale_t{}) {
        return true;
    }
    const bool h24 = time_format_uses_24h(nl_langinfo_l(T_FMT, user));
    freelocale(user);
    return h24;
#endif
}

} // namespace qinghe::platform
