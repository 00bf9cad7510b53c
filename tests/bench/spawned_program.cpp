/*
 * Starts a program with fork and execv, with its standard output on a pipe the parent reads and
 * its standard error in a file. The pid is kept until wait, end or the destructor reaps it, and
 * reaped_ stops any later signal from reaching a pid the system may have reused. LineReader turns
 * that pipe's bytes into lines and stamps each one with the time of the read that completed it.
 * read_lines drives a LineReader until the writer closes.
 */
#include "spawned_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qinghe::bench {

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& arguments,
                               const std::string& stderr_path) {
    if (arguments.empty()) {
        return;
    }
    int pipe_fds[2];
    // Both ends close on exec, so the child keeps only its dup2 copy on standard output and the
    // read end never leaks into it.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return;
    }
    // argv is built before fork so the child does no allocation of its own before execv; texts is
    // a copy because execv wants writable char pointers.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    // Taken before fork, so the child can tell whether the process that forked it is still its
    // parent.
    const pid_t parent = getpid();
    started_at_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the benchmark, even when the benchmark is killed without a chance to clean
        // up; the check covers a parent that died before the request was made.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int err = open(stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
        }
        // If execv fails, the child exits with 127 through _exit, without running the parent's
        // exit handlers.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops its write end, so the read end sees end of file once the child has closed
    // its standard output.
    close(pipe_fds[1]);
    if (pid_ < 0) {
        close(pipe_fds[0]);
        return;
    }
    stdout_fd_ = pipe_fds[0];
}

SpawnedProgram::~SpawnedProgram() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
    }
}

void SpawnedProgram::send_signal(int signal_number) const {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, signal_number);
    }
}

// Polls with WNOHANG every 5 ms instead of blocking, so the deadline can be kept; a zero timeout
// checks once. A child already reaped, or never started, gives nothing.
std::optional<int> SpawnedProgram::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SpawnedProgram::end(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    send_signal(SIGTERM);
    // wait marks the child reaped when it ends within grace. Otherwise SIGKILL, which cannot be
    // ignored, and a blocking waitpid finish it.
    if (!wait(grace)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

// Lines already buffered are handed out before any more reading, so one read that brought several
// lines serves them all without another poll. For example, pending "a\nb" after end of file gives
// "a", then "b", then ended.
LineReader::Status LineReader::next(std::string& line, Clock::time_point deadline) {
    for (;;) {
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
        // A deadline less than a millisecond away truncates to 0 and counts as passed.
        if (left <= 0) {
            return Status::timeout;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll error other than an interrupt is treated like end of file: buffered text is still
        // handed out, then ended.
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
        // A read of 0 bytes is end of file, and a failed read also ends the stream.
        if (got <= 0) {
            ended_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// The one-hour deadline is renewed on every call, so a timeout only loops back and the function
// returns only at end of output.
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
