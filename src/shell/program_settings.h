#pragma once

// The program's entries in its settings file sz.ini: the restart flag (设置/重启), set before
// the program restarts itself after a dropped session and cleared by the start that sees it,
// the number of bills recorded on a day (配置/<date text>序列), and how long an announcement
// waits for the speech service (设置/语音等待毫秒).

#include "util/text.h"

#include <string>

namespace qinghe {

/// The settings file of a data folder: the folder followed by "/sz.ini".
std::string settings_path(const std::string& data_folder);

/// Today's local date as the program writes dates into keys and file names, "2018年5月23日".
Text today_date_text();

/// The key of a day's bill counter: the date text followed by "序列".
Text day_counter_key(const Text& date_text);

/// The number of bills recorded on the day: the leading decimal number of the stored value,
/// 0 when there is none (no file, no key, an empty value, letters), held to the range of int.
int read_day_counter(const std::string& path, const Text& date_text);
/// Stores the number of bills recorded on the day; false when the file cannot be written.
bool store_day_counter(const std::string& path, const Text& date_text, int counter);

/// How long an announcement waits for the speech service before it is said from clips, in
/// milliseconds (设置/语音等待毫秒): 1500 unless the file holds a number from 100 to 10000.
int read_speech_deadline_ms(const std::string& path);

/// The restart flag as stored: "1" while a restart is under way, empty otherwise.
Text read_restart_flag(const std::string& path);
/// Marks the next start as a restart; false when the file cannot be written.
bool set_restart_flag(const std::string& path);
/// Clears the restart flag, keeping the key with an empty value; false when the file cannot be
/// written.
bool clear_restart_flag(const std::string& path);

} // namespace qinghe
