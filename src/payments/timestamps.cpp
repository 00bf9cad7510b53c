#include "payments/timestamps.h"

#include "util/system_time.h"

// <chrono> cannot be included here: its C++20 unit suffixes hold a micro sign that the GBK
// execution character set has no place for. Calendar arithmetic is done by hand instead.
#include <cstdint>
#include <ctime>
#include <string>

namespace qinghe {

namespace {

constexpr std::int64_t china_offset_seconds = 8 * 3600;
// Sixteen digits of milliseconds already reach far past 9999-12-31, the last date written;
// longer counts are turned away before they can overflow the integer reading.
constexpr std::size_t max_millis_digits = 16;

bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

bool is_valid(const DateTime& value) {
    return value.year >= 1 && value.year <= 9999 && value.month >= 1 && value.month <= 12 &&
           value.day >= 1 && value.day <= days_in_month(value.year, value.month) &&
           value.hour >= 0 && value.hour <= 23 && value.minute >= 0 && value.minute <= 59 &&
           value.second >= 0 && value.second <= 59;
}

void append_number(Text& out, int number, std::size_t run) {
    const std::string digits = std::to_string(number);
    if (run >= 2 && digits.size() < 2) {
        out += '0';
    }
    out += digits;
}

// Formats one picture. `date_letters` chooses which letters are fields: y, M and d for a date
// picture, H, h, m and s for a time picture; anything else is copied unchanged.
Text format_picture(const DateTime& value, std::string_view picture, bool date_letters) {
    Text out;
    for (std::size_t i = 0; i < picture.size();) {
        const std::size_t len = char_length(picture, i);
        const char letter = picture[i];
        const bool field =
            len == 1 &&
            (date_letters ? (letter == 'y' || letter == 'M' || letter == 'd')
                          : (letter == 'H' || letter == 'h' || letter == 'm' || letter == 's'));
        if (!field) {
            out.append(picture.substr(i, len));
            i += len;
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == letter) {
            ++run;
        }
        i += run;
        switch (letter) {
        case 'y':
            if (run >= 3) {
                out += std::to_string(value.year);
            } else {
                append_number(out, value.year % 100, run);
            }
            break;
        case 'M':
            append_number(out, value.month, run);
            break;
        case 'd':
            append_number(out, value.day, run);
            break;
        case 'H':
            append_number(out, value.hour, run);
            break;
        case 'h':
            append_number(out, value.hour % 12 == 0 ? 12 : value.hour % 12, run);
            break;
        case 'm':
            append_number(out, value.minute, run);
            break;
        default: // 's'
            append_number(out, value.second, run);
            break;
        }
    }
    return out;
}

// The calendar date and time of a count of seconds since 1970-01-01 00:00:00 in the same
// reckoning (no leap seconds).
DateTime civil_time(std::int64_t seconds) {
    constexpr std::int64_t day_seconds = 86400;
    std::int64_t days = seconds / day_seconds;
    std::int64_t rest = seconds % day_seconds;
    if (rest < 0) {
        rest += day_seconds;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date, counted in 400-year eras that start
    // on 1 March so that the leap day falls at the end of each year.
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t day_of_era = shifted - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year),
            static_cast<int>(month),
            static_cast<int>(day),
            static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// The local date and time of the computer at a millisecond count; empty text when the count is
// not decimal digits or lies outside what the calendar functions can hold.
Text local_millis_text(std::string_view timestamp) {
    if (!all_digits(timestamp)) {
        return {};
    }
    // Leading zeros do not make a number larger.
    const std::size_t first = timestamp.find_first_not_of('0');
    if (first != std::string_view::npos && timestamp.size() - first > max_millis_digits) {
        return {};
    }
    const std::optional<std::tm> local = local_calendar_time(leading_integer(timestamp) / 1000);
    if (!local) {
        return {};
    }
    const DateTime value{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                         local->tm_hour,        local->tm_min,     local->tm_sec};
    return format_system_time(value, "yyyy-M-d ", "HH:mm:ss");
}

} // namespace

Text format_system_time(const DateTime& value, std::string_view date_picture,
                        std::string_view time_picture) {
    if (!is_valid(value)) {
        return {};
    }
    Text out;
    if (date_picture.size() >= 3) {
        out += format_picture(value, date_picture, true);
    }
    if (time_picture.size() >= 3) {
        out += format_picture(value, time_picture, false);
    }
    return out;
}

Text bill_time_text(std::string_view timestamp, bool h24) {
    if (timestamp.size() != 10) {
        return local_millis_text(timestamp);
    }
    // Read as 64 bits: ten digits reach past 2038 and past the 32-bit range.
    const std::int64_t seconds = leading_integer(timestamp);
    return format_system_time(civil_time(seconds + china_offset_seconds), "yyyy-M-dd ",
                              h24 ? "HH:mm:ss" : "hh:mm:ss");
}

Text bill_time_text(std::string_view timestamp) {
    // The locale matters only to the ten-digit form; do not ask it for the other.
    return bill_time_text(timestamp, timestamp.size() != 10 || locale_uses_24h());
}

bool locale_uses_24h() {
    return user_locale_uses_24h();
}

Text date_text(int year, int month, int day) {
    return format_system_time({year, month, day, 0, 0, 0}, "yyyy年M月d日", "");
}

} // namespace qinghe
