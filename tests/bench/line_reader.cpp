/*
 * Splits a file descriptor's bytes into lines against a deadline. `next` first hands out a
 * complete buffered line. Once the writer has closed, it hands out a last piece without a line
 * break. Only when neither applies does it wait in `poll` and read more. `read_lines` wraps it for
 * a caller that reads until the writer closes.
 */
#include "line_reader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace qinghe::bench {

LineReader::Status LineReader::next(std::string& line, Clock::time_point deadline) {
    for (;;) {
        // Buffered lines go out before any wait, so several lines from one read are handed out on
        // successive calls without polling.
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return Status::line;
        }
        if (ended_) {
            if (pending_.empty()) {
                return Status::ended;
            }
            line = std::move(pending_); // a last line without a line break
            pending_.clear();
            return Status::line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Status::timeout;
        }
        pollfd p{fd_, POLLIN, 0};
        // The remaining time is recomputed on every pass, so a retry after a signal never waits
        // past the deadline.
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Any other poll error is treated as the end: what is buffered is still handed out, then
        // `ended`.
        if (ready < 0) {
            ended_ = true;
            continue;
        }
        if (ready == 0) {
            return Status::timeout;
        }
        char buffer[8192];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        // Lines are read only when none is pending, so every complete line came with this read.
        last_read_ = Clock::now();
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means the writer closed; a failed read ends the stream in the same way.
        if (got <= 0) {
            ended_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void read_lines(int fd,
                const std::function<void(const std::string& line, Clock::time_point at)>& each) {
    LineReader reader(fd);
    std::string line;
    for (;;) {
        // No deadline of its own: reading ends when the writer closes its end.
        const auto status = reader.next(line, Clock::now() + std::chrono::hours(1));
        if (status == LineReader::Status::ended) {
            return;
        }
        if (status == LineReader::Status::line) {
            each(line, reader.received_at());
        }
    }
}

} // namespace qinghe::bench
