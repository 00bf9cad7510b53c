#pragma once

#include "util/file_ops.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace qinghe {

/// The program's event log (qinghe.log in the data folder): one line per event, for support to
/// read. Lines are plain UTF-8 text; callers convert GBK text before writing and never write
/// cookies, tickets or keys. Safe to use from several threads.
class EventLog {
public:
    static constexpr std::size_t default_max_bytes = 4 * 1024 * 1024;

    /// A log at `path`, kept below `max_bytes`: when a line would make it larger, the file
    /// becomes `path` + ".1" (replacing the older one) and a new file is begun. Nothing is
    /// opened until the first line.
    explicit EventLog(std::string path, std::size_t max_bytes = default_max_bytes);
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    /// Appends "YYYY-MM-DD HH:MM:SS.mmm  <line>" with the local time, in one write. Control
    /// characters (line breaks included) become spaces, so one call is always one line; a line
    /// too long for the log is cut. False when the log cannot be written; the program goes on
    /// without it.
    bool write(std::string_view utf8_line);

    const std::string& path() const { return path_; }

private:
    bool open_current();
    bool rotate();

    std::string path_;
    std::size_t max_bytes_;
    std::mutex mutex_;
    AppendFile file_;
};

} // namespace qinghe
