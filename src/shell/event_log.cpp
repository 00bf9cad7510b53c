// POSIX file calls: one write per line on a file opened for appending, so that lines of
// several threads (and of a second copy of the program) never mix.

#include "shell/event_log.h"

#include "util/system_time.h"
#include "util/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

EventLog::EventLog(std::string path, std::size_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

EventLog::~EventLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Keeps `fd_` on the file that is at `path_` now: a log removed or rotated by someone else is
// followed to the new file instead of writing on into the old one.
bool EventLog::open_current() {
    struct stat named {};
    struct stat open {};
    if (fd_ >= 0 && ::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino) {
        return true;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool EventLog::rotate() {
    ::close(fd_);
    fd_ = -1;
    std::error_code error;
    std::filesystem::rename(path_, path_ + ".1", error);
    if (error) {
        // Without a place for the old lines the log still must not grow without end.
        std::filesystem::resize_file(path_, 0, error);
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
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        return false;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size > 0 && size + line.size() > max_bytes_ && !rotate()) {
        return false;
    }
    return write_all(fd_, line);
}

} // namespace qinghe
