/*
 * Unit tests pin down the payments timestamp helpers: how bill_time_text renders ten-digit second
 * counts and longer millisecond counts, how its 12- or 24-hour choice follows the locale, that
 * now_millis_text is the current Unix time in milliseconds, and how format_system_time and
 * date_text expand pictures or give empty text for invalid dates. Zone and locale are set per loop
 * pass or block through ScopedEnv objects. Cases run under several TZ values to show which results
 * depend on the zone.
 */
#include "payments/timestamps.h"
#include "support/locales.h"
#include "support/scoped_env.h"
#include "util/clock.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <locale.h>
#include <optional>
#include <string>

namespace qinghe {
namespace {

using test::ScopedEnv;

// <chrono> does not compile with a GBK execution character set; C's clock serves as well.
long long unix_millis() {
    // Truncates nanoseconds to whole milliseconds: tv_sec 1527055509 with tv_nsec 999999999 gives
    // 1527055509999.
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct BillCase {
    const char* timestamp;
    bool h24;
    const char* expected;
};

// The expected texts are the same in all three zones, so ten-digit input is shown at UTC+8 and 0
// reads 08:00:00. With h24 false, 14:05:09 reads 02:05:09, and both 00:00 and 12:00 read 12.
TEST(BillTimeText, TenDigitsGiveChinaTimeWhateverTheZone) {
    const BillCase cases[] = {
        {"1527055509", true, "2018-5-23 14:05:09"},
        {"1527055509", false, "2018-5-23 02:05:09"},
        {"0000000000", true, "1970-1-01 08:00:00"},
        {"0000000000", false, "1970-1-01 08:00:00"},
        {"1527048000", false, "2018-5-23 12:00:00"}, // noon is 12 on the 12-hour clock
        {"1527004800", false, "2018-5-23 12:00:00"}, // and so is midnight (00:00 China time)
        {"1527004800", true, "2018-5-23 00:00:00"},
        {"2147483647", true, "2038-1-19 11:14:07"}, // the last second a 32-bit count holds
        {"2147483648", true, "2038-1-19 11:14:08"}, // and the next one
        {"4102444800", true, "2100-1-01 08:00:00"},
        {"9999999999", true, "2286-11-21 01:46:39"},
        {"15270555xx", true, "1970-6-27 01:49:15"}, // text after the digits is ignored
        {"abcdefghij", true, "1970-1-01 08:00:00"}, // no digits read as 0
        {"-000000001", true, "1970-1-01 07:59:59"},
    };
    for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai"}) {
        ScopedEnv tz("TZ", zone);
        for (const auto& c : cases) {
            EXPECT_EQ(bill_time_text(c.timestamp, c.h24), c.expected)
                << c.timestamp << " h24=" << c.h24 << " TZ=" << zone;
        }
    }
}

// Millisecond input is shown in TZ: the same instant reads 14:05:09 in Asia/Shanghai and 06:05:09
// in UTC. The h24 flag is ignored, milliseconds are dropped rather than rounded, and the day is
// unpadded.
TEST(BillTimeText, MillisecondsGiveTheComputersLocalTime) {
    {
        ScopedEnv tz("TZ", "Asia/Shanghai");
        EXPECT_EQ(bill_time_text("1527055509000", true), "2018-5-23 14:05:09");
        EXPECT_EQ(bill_time_text("1527055509999", false), "2018-5-23 14:05:09"); // always 24h
        EXPECT_EQ(bill_time_text("1525306509000", true), "2018-5-3 08:15:09");   // day unpadded
        EXPECT_EQ(bill_time_text("0", true), "1970-1-1 08:00:00");
        EXPECT_EQ(bill_time_text("001527055509000", true), "2018-5-23 14:05:09");
    }
    {
        ScopedEnv tz("TZ", "UTC");
        EXPECT_EQ(bill_time_text("1527055509000", true), "2018-5-23 06:05:09");
        EXPECT_EQ(bill_time_text("4102444800000", true), "2100-1-1 00:00:00");
        EXPECT_EQ(bill_time_text("253402300799999", true), "9999-12-31 23:59:59");
        EXPECT_EQ(bill_time_text("253402300800000", true), ""); // past the four-digit years
    }
}

// Ten-digit input is read up to its first non-digit. Millisecond input works differently: any
// non-digit, a sign, or too many digits gives empty text.
TEST(BillTimeText, MillisecondsThatAreNotDigitsGiveNothing) {
    for (const char* bad : {"", "abc", "1527055509000x", " 1527055509000", "-1527055509000",
                            "1.5e12", "99999999999999999999999999"}) {
        EXPECT_EQ(bill_time_text(bad, true), "") << bad;
    }
}

// The one-argument form takes the clock from the locale, and C counts as 24-hour.
TEST(BillTimeText, ClockFollowsTheLocale) {
    ScopedEnv all("LC_ALL", "C");
    EXPECT_TRUE(locale_uses_24h());
    EXPECT_EQ(bill_time_text("1527055509"), "2018-5-23 14:05:09");
}

TEST(LocaleUses24h, TwelveHourFormatsAreRecognised) {
    EXPECT_TRUE(time_format_uses_24h("%H:%M:%S")); // C, de_DE, zh_CN
    EXPECT_TRUE(time_format_uses_24h("%T"));
    EXPECT_FALSE(time_format_uses_24h("%r")); // en_US
    EXPECT_FALSE(time_format_uses_24h("%I:%M:%S %p"));
    EXPECT_FALSE(time_format_uses_24h("%l:%M:%S"));
}

// The 12-hour locale is prepared in the temporary directory before LC_ALL names it.
TEST(LocaleUses24h, FollowsATwelveHourLocale) {
    test::TempDir dir;
    ASSERT_TRUE(test::make_locale_available("en_US.UTF-8", dir));
    ScopedEnv all("LC_ALL", "en_US.UTF-8");
    EXPECT_FALSE(locale_uses_24h());
    EXPECT_EQ(bill_time_text("1527055509"), "2018-5-23 02:05:09");
}

TEST(LocaleUses24h, UnknownLocaleCountsAs24Hour) {
    ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_TRUE(locale_uses_24h());
}

// Two C clock readings bracket the call, so the value must fall between them in every zone.
TEST(NowMillisText, IsTheUnixTimeInMillisecondsInAnyZone) {
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
        ScopedEnv tz("TZ", zone);
        const long long before = unix_millis();
        const Text text = now_millis_text();
        const long long after = unix_millis();
        ASSERT_EQ(text.size(), 13u) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789"), Text::npos) << text;
        const long long value = std::stoll(text);
        EXPECT_GE(value, before) << zone;
        EXPECT_LE(value, after) << zone;
    }
}

// Date letters y, yy, yyyy, M, MM, d, dd and time letters H, HH, h, hh, m, mm, s, ss are expanded,
// and everything else is copied. h is the 12-hour hour (23 gives 11) and a single letter drops the
// padding. y keeps the last year digit (9 for 2009), and a picture under three characters adds
// nothing.
TEST(FormatSystemTime, RendersThePictureLetters) {
    const DateTime morning{2018, 5, 3, 9, 7, 4};
    const DateTime evening{2009, 11, 23, 23, 45, 30};
    struct Case {
        DateTime value;
        const char* date;
        const char* time;
        const char* expected;
    };
    const Case cases[] = {
        {morning, "yyyy-M-dd ", "HH:mm:ss", "2018-5-03 09:07:04"},
        {morning, "yyyy-MM-d ", "H:m:s", "2018-05-3 9:7:4"},
        {morning, "yyyy-MM-d", "Hm", "2018-05-3"}, // a time picture under 3 characters
        {morning, "yyyy/MM/dd", "h:mm", "2018/05/039:07"},
        {evening, "yy.M.d", "hh:mm:ss", "09.11.2311:45:30"},
        {evening, "y", "HH:mm", "23:45"}, // a date picture under 3 characters
        {evening, "y|yy|yyyy", "", "9|09|2009"},
        {evening, "dd/", "HH o'clock ss", "23/23 o'clock 30"},
        {evening, "H:m d", "d M y", "H:m 23d M y"}, // letters of the other part are copied
        {morning, "yyyy年M月d日", "", "2018年5月3日"},
        {morning, "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_system_time(c.value, c.date, c.time), c.expected) << c.date << c.time;
    }
}

// Any field out of range empties the whole result, including a day past the month's length in that
// year. So 29 February passes in 2016 only.
TEST(FormatSystemTime, InvalidDatesGiveNothing) {
    const DateTime bad[] = {
        {2018, 2, 29, 0, 0, 0}, {2018, 13, 1, 0, 0, 0}, {2018, 0, 1, 0, 0, 0},
        {2018, 1, 0, 0, 0, 0},  {2018, 1, 1, 24, 0, 0}, {2018, 1, 1, 0, 60, 0},
        {2018, 1, 1, 0, 0, 60}, {2018, 1, 1, -1, 0, 0}, {0, 1, 1, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0},
    };
    for (const auto& value : bad) {
        EXPECT_EQ(format_system_time(value, "yyyy-M-dd ", "HH:mm:ss"), "")
            << value.year << "-" << value.month << "-" << value.day << " " << value.hour;
    }
    EXPECT_EQ(format_system_time({2016, 2, 29, 0, 0, 0}, "yyyy-M-dd", ""), "2016-2-29");
}

TEST(DateText, WritesTheDateInChinese) {
    EXPECT_EQ(date_text(2018, 5, 23), "2018年5月23日");
    EXPECT_EQ(date_text(2018, 2, 30), "");
}

} // namespace
} // namespace qinghe
