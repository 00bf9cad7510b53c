#pragma once

#include "util/text.h"

#include <string_view>

namespace qinghe {

/// A calendar date and a time of day to whole seconds, with no time zone of its own.
struct DateTime {
    int year = 1970;
    int month = 1; ///< 1 to 12
    int day = 1;   ///< 1 to the length of the month
    int hour = 0;  ///< 0 to 23
    int minute = 0;
    int second = 0;
};

/// The date and time of a payment notice's timestamp for the bill log, "2018-5-23 14:05:09".
/// Ten characters count seconds and give China time (UTC+8) whatever the computer's zone, the
/// hour on the clock of the user's locale; any other length counts milliseconds and gives the
/// computer's local time. Empty when the text cannot be read as such a time.
Text bill_time_text(std::string_view timestamp);
/// The same with the clock chosen by the caller: `h24` picks the 24-hour clock for ten-digit
/// timestamps (the millisecond form always uses it).
Text bill_time_text(std::string_view timestamp, bool h24);

/// Whether the user's locale writes times on the 24-hour clock. The "C" locale, and a locale
/// that cannot be loaded, count as 24-hour.
bool locale_uses_24h();

/// The date formatted with `date_picture` followed by the time formatted with `time_picture`.
/// Date letters: y (year mod 100), yy (two digits), yyyy (full year), M/MM (month), d/dd (day);
/// time letters: H/HH (24-hour), h/hh (12-hour, no AM/PM marker), m/mm, s/ss. A doubled
/// letter pads to two digits; every other character is copied. A picture of fewer than three
/// characters gives an empty part. Empty when the value is not a valid date and time in the
/// years 1 to 9999.
Text format_system_time(const DateTime& value, std::string_view date_picture,
                        std::string_view time_picture);

/// A date written the Chinese way, "2018年5月23日"; empty for a date that does not exist.
Text date_text(int year, int month, int day);

} // namespace qinghe
