// One write per line on a file opened for appending, so that lines of several threads (and of
// a second copy of the program) never mix.

#include "shell/event_log.h"

#include "util/file_ops.h"
#include "util/system_time.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

namespace qinghe {

namespace {

constexpr std::size_t stamp_size = 25; // "YYYY-MM-DD HH:MM:SS.mmm  "

std::string time_stamp() {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    const std::optional<std::tm> local = local_calendar_time(now.tv_sec);
    const std::tm fields = local.value_or(std::tm{});
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d  ", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

// Characters that would break a line or hide text: C0 and C1 controls, DEL and the Unicode line
// and paragraph separators.
bool breaks_line(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
           code_point == 0x2028 || code_point == 0x2029;
}

// The line with every control character as a space and every byte that is not UTF-8 as "?",
// at most `limit` bytes long, cut between characters.
std::string flatten(std::string_view line, std::size_t limit) {
    std::string out;
    out.reserve(std::min(line.size(), limit));
    for (std::size_t i = 0; i < line.size();) {
        char32_t code_point = 0;
        const std::size_t length = utf8_char_length(line, i, &code_point);
        const std::size_t out_length = length == 0 || breaks_line(code_point) ? 1 : length;
        if (out.size() + out_length > limit) {
            break;
        }
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            if (breaks_line(code_point)) {
                out += ' ';
            } else {
                out.append(line.substr(i, length));
            }
            i += length;
        }
    }
    return out;
}

} // namespace

EventLog::EventLog(std::string path, std::size_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

// Keeps `file_` on the file that is at `path_` now: a log removed or rotated by someone else
// is followed to the new file instead of writing on into the old one.
bool EventLog::open_current() {
    return file_.is_named_by(path_) || file_.open(path_);
}

bool EventLog::rotate() {
    file_.close();
    std::error_code error;
    std::filesystem::rename(path_from_utf8(path_), path_from_utf8(path_ + ".1"), error);
    if (error) {
        // Without a place for the old lines the log still must not grow without end.
        std::filesystem::resize_file(path_from_utf8(path_), 0, error);
    }
    return open_current();
}

bool EventLog::write(std::string_view utf8_line) {
    const std::size_t room = max_bytes_ > stamp_size + 1 ? max_bytes_ - stamp_size - 1 : 0;
    const std::string text = flatten(utf8_line, room);

    // The time is read under the lock so that the lines of several threads stay in time order.
    const std::lock_guard lock(mutex_);
    const std::string line = time_stamp() + text + "\n";
    if (!open_current()) {
        return false;
    }
    const std::optional<std::uint64_t> size = file_.size();
    if (!size) {
        return false;
    }
    if (*size > 0 && *size + line.size() > max_bytes_ && !rotate()) {
        return false;
    }
    return file_.write(line);
}

} // namespace qinghe
