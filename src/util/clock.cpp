#include "util/clock.h"

#include <cstdint>
#include <ctime>
#include <string_view>

namespace qinghe {

std::string now_millis_text() {
    // One reading of the system clock, which counts from the Unix epoch in every time zone.
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    return std::to_string(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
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

} // namespace qinghe
