/*
 * Reads and writes the program's entries in sz.ini through read_profile_text and
 * write_profile_text; each call goes to the file by its path, with no state kept between calls.
 * Day counters sit in one section under keys built from the date text, so each day counts alone;
 * the restart flag and the speech wait sit in another.
 */
#include "shell/program_settings.h"

#include "payments/timestamps.h"
#include "shell/settings_file.h"
#include "util/system_time.h"

#include <climits>
#include <ctime>
#include <optional>

namespace qinghe {

namespace {

const Text settings_section = "设置";
const Text restart_key = "重启";
const Text counters_section = "配置";

} // namespace

std::string settings_path(const std::string& data_folder) {
    // A folder already ending in "/" gets no second separator: "/data/" and "/data" both give
    // "/data/sz.ini".
    if (!data_folder.empty() && data_folder.back() == '/') {
        return data_folder + "sz.ini";
    }
    return data_folder + "/sz.ini";
}

Text today_date_text() {
    const std::optional<std::tm> now = local_calendar_time(std::time(nullptr));
    // Without a local time the date text is empty, so the counter key is "序列" alone.
    if (!now) {
        return {};
    }
    return date_text(now->tm_year + 1900, now->tm_mon + 1, now->tm_mday);
}

Text day_counter_key(const Text& date_text) {
    return date_text + "序列";
}

int read_day_counter(const std::string& path, const Text& date_text) {
    const long long stored =
        leading_integer(read_profile_text(path, counters_section, day_counter_key(date_text), ""));
    // A larger stored number is held to the int range: "99999999999" reads as INT_MAX.
    if (stored > INT_MAX) {
        return INT_MAX;
    }
    if (stored < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(stored);
}

bool store_day_counter(const std::string& path, const Text& date_text, int counter) {
    return write_profile_text(path, counters_section, day_counter_key(date_text),
                              std::to_string(counter));
}

int read_speech_deadline_ms(const std::string& path) {
    constexpr int fallback = 1500;
    const Text value = read_profile_text(path, settings_section, "语音等待毫秒", "");
    // At most five digits keeps stoi from overflowing; "20000" passes here but fails the range and
    // gives 1500, as "-5" and "1.5" do here.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        return fallback;
    }
    const int ms = std::stoi(value);
    return ms >= 100 && ms <= 10000 ? ms : fallback;
}

Text read_restart_flag(const std::string& path) {
    return read_profile_text(path, settings_section, restart_key, "");
}

bool set_restart_flag(const std::string& path) {
    return write_profile_text(path, settings_section, restart_key, "1");
}

bool clear_restart_flag(const std::string& path) {
    return write_profile_text(path, settings_section, restart_key, "");
}

} // namespace qinghe
