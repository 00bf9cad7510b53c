#include "log_follower.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qinghe::bench {

namespace {

// The inode of the file at `path`; 0 when there is none.
unsigned long long inode_of(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<unsigned long long>(status.st_ino) : 0;
}

} // namespace

LogFollower::LogFollower(std::string path, Each each)
    : path_(std::move(path)), each_(std::move(each)) {
    const std::filesystem::path file(path_);
    name_ = file.filename().string();
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_fd_ >= 0 &&
        (wake_fd_ < 0 || inotify_add_watch(inotify_fd_, folder.string().c_str(),
                                           IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                               IN_DELETE | IN_CLOSE_WRITE) < 0)) {
        close(inotify_fd_);
        inotify_fd_ = -1;
    }
    if (inotify_fd_ >= 0) {
        thread_ = std::thread([this] { run(); });
    }
}

LogFollower::~LogFollower() {
    stopping_.store(true);
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {inotify_fd_, wake_fd_, file_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void LogFollower::run() {
    // The watch is set before the first read, so a write between the two is never lost.
    read_more();
    while (!stopping_.load()) {
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        bool ours = false;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = read(inotify_fd_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // IN_Q_OVERFLOW carries no name: read, in case our events were among the lost.
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    (event->len > 0 && name_ == event->name)) {
                    ours = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (ours) {
            read_more();
        }
    }
    read_more();
}

bool LogFollower::read_more() {
    for (;;) {
        if (file_fd_ < 0) {
            file_fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (file_fd_ < 0) {
                return false;
            }
            struct stat status {};
            fstat(file_fd_, &status);
            inode_ = static_cast<unsigned long long>(status.st_ino);
        }
        char buffer[65536];
        ssize_t got = 0;
        while ((got = read(file_fd_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got <= 0) {
                continue;
            }
            const Clock::time_point read_at = Clock::now();
            pending_.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (std::size_t newline = pending_.find('\n'); newline != std::string::npos;
                 newline = pending_.find('\n', start)) {
                std::string line = pending_.substr(start, newline - start);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                each_(line, read_at);
                start = newline + 1;
            }
            pending_.erase(0, start);
        }
        // At the end of the file it has open: when the name now stands for another file (the
        // log was renamed away and begun again), go on with that one from its start.
        const unsigned long long now_at_path = inode_of(path_);
        if (now_at_path == 0 || now_at_path == inode_) {
            return true;
        }
        close(file_fd_);
        file_fd_ = -1;
        pending_.clear(); // a line cut by the rename cannot be completed
    }
}

} // namespace qinghe::bench
