#pragma once

#include "arrival_board.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace qinghe::bench {

/// Follows a log file another process appends to, as `tail -F` does, and hands every complete
/// line to a callback with the moment it was read. The file is watched with inotify (its
/// folder, so that a file not yet made, or one renamed away when it grows too large and begun
/// again, is followed too): a line is read as soon as the kernel reports the write, with no
/// polling delay. Lines already in the file when following starts are handed out as well.
class LogFollower {
public:
    using Each = std::function<void(const std::string& line, Clock::time_point read_at)>;

    /// Starts following `path` on a thread of its own; `each` is called on that thread.
    LogFollower(std::string path, Each each);
    /// Stops following; the lines written before are handed out first.
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    /// False when inotify could not be set up (the callback is then never called).
    bool following() const { return inotify_fd_ >= 0; }

private:
    void run();
    /// Reads what the file holds beyond what was read; false when the file is not there.
    bool read_more();

    std::string path_;
    std::string name_;
    Each each_;
    int inotify_fd_ = -1;
    int wake_fd_ = -1; ///< an eventfd that ends the thread's wait
    int file_fd_ = -1;
    unsigned long long inode_ = 0;
    std::string pending_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace qinghe::bench
