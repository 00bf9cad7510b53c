/*
 * Builds the start-up greeting from the settings file: the welcome text as caption and speech,
 * with only the speech swapped for the restart text when the restart flag is set, plus today's
 * bill count to continue from.
 */
#include "shell/greeting.h"

#include "shell/program_settings.h"

namespace qinghe {

constexpr std::string_view welcome_text = "欢迎使用青禾微信收款监控系统，请扫描登录微信";
constexpr std::string_view restarted_text = "系统重启成功，请扫描登录微信";
constexpr std::string_view voice_sample_text = "主人，下面由我为您服务！";
constexpr std::string_view dropped_text = "微信掉线啦~~，5秒后将为您重启监控系统，请注意扫描！";

Greeting welcome_step(const std::string& settings_path, const Text& today_date_text) {
    Greeting greeting;
    greeting.caption = welcome_text;
    greeting.spoken = welcome_text;
    // Clearing the flag at once keeps the next start from being taken for a restart too.
    if (read_restart_flag(settings_path) == "1") {
        greeting.restarted = true;
        greeting.spoken = restarted_text;
        greeting.flag_not_cleared = !clear_restart_flag(settings_path);
    }
    greeting.payment_counter = read_day_counter(settings_path, today_date_text);
    return greeting;
}

} // namespace qinghe
