#pragma once

#include "arrival_board.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qinghe::bench {

/// A program started by the benchmark, its standard output on a pipe and its standard error in
/// a file. It is sent SIGTERM should the benchmark die first, and killed and reaped when the
/// object goes if it has not ended by then.
class SpawnedProgram {
public:
    SpawnedProgram(const std::vector<std::string>& arguments, const std::string& stderr_path);
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    /// The read end of its standard output.
    int stdout_fd() const { return stdout_fd_; }
    /// The moment just before it was forked.
    Clock::time_point started_at() const { return started_at_; }

    void send_signal(int signal_number) const;
    /// Waits until it ends or `timeout` passes; its exit status, -1 when a signal ended it, or
    /// nothing while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    /// SIGTERM, then SIGKILL if it has not ended within `grace`; reaps it.
    void end(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    bool reaped_ = false;
    Clock::time_point started_at_;
};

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
