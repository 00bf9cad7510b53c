#pragma once

#include "arrival_board.h"

#include <functional>
#include <string>

namespace qinghe::bench {

/// Splits what arrives on a file descriptor into lines.
class LineReader {
public:
    enum class Status { line, timeout, ended };

    explicit LineReader(int fd) : fd_(fd) {}
    /// The next line (without its line break), or `timeout` once `deadline` passes, or `ended`
    /// when the writer has closed its end and every line has been handed out.
    Status next(std::string& line, Clock::time_point deadline);
    /// When the last line handed out arrived: the moment of the read that completed it.
    Clock::time_point received_at() const { return last_read_; }

private:
    int fd_;
    bool ended_ = false;
    std::string pending_;
    Clock::time_point last_read_;
};

/// Hands every line read from `fd` to `each`, with the moment of the read that completed it,
/// until the writer closes its end.
void read_lines(int fd,
                const std::function<void(const std::string& line, Clock::time_point at)>& each);

} // namespace qinghe::bench
