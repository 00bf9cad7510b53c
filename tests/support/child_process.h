#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qinghe::test {

/// A program started by a test and read line by line as it runs. Its standard output comes
/// through a pipe; its standard error goes to a file when one is named. The program is killed
/// and reaped when the object goes, if it has not ended by then.
class ChildProcess {
public:
    /// Starts `arguments[0]` with the rest as its arguments; `environment` entries ("NAME=VALUE")
    /// are added to, or replace those of, the test's own environment. With `end_with_parent`
    /// the program is sent SIGTERM should this process die first (a benchmark killed without a
    /// chance to clean up).
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {},
                          const std::string& stderr_path = {}, bool end_with_parent = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    /// The program's process id; -1 when it could not be started.
    pid_t pid() const { return pid_; }
    /// The read end of its standard output, for a caller that reads it itself instead of
    /// through `read_line`.
    int stdout_fd() const { return stdout_fd_; }
    /// The next line of standard output (without its line break); false when none came within
    /// `timeout_ms` or the output ended.
    bool read_line(std::string& line, int timeout_ms);
    /// Everything the program writes to standard output until it closes it (or `timeout_ms`
    /// passes), including what `read_line` has not handed out yet.
    std::string read_all(int timeout_ms);
    /// Sends a signal to the program.
    void send_signal(int signal_number) const;
    /// Waits up to `timeout_ms` for the program to end; its exit code, -1 when a signal ended
    /// it, or nothing while it still runs (or was never started, or was reaped before).
    std::optional<int> wait(int timeout_ms);
    /// SIGTERM, then SIGKILL if it has not ended within `grace_ms`; reaps it.
    void end(int grace_ms);

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    bool reaped_ = false;
    std::string pending_;
};

} // namespace qinghe::test
