/*
 * Starts a program with fork and execve, sends its standard output into a pipe that the parent
 * reads, and tracks whether the program has been reaped. The constructor prepares the argument and
 * environment arrays and forks. It points the child's output, and optionally its error stream, at
 * their targets, and keeps only the pipe's read end. read_line buffers bytes in pending_, so later
 * calls and read_all see what was read past a line break. wait, end and the destructor share
 * reaped_, so the process is waited for at most once and is not signalled after that.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qinghe::test {

namespace {

// Keeps every inherited entry whose name no extra entry shares, then appends the extras in their
// order: for PATH=/bin and HOME=/h with the extra HOME=/t, the result is PATH=/bin, HOME=/t. An
// entry without '=' is compared by its whole text.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& add : extra) {
            replaced = replaced || add.substr(0, add.find('=')) == name;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The pointers point into the strings' own buffers, so texts must outlive the result and stay
// unchanged; the trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::string& stderr_path, bool end_with_parent) {
    if (arguments.empty()) {
        return;
    }
    int pipe_fds[2];
    // With O_CLOEXEC neither end survives an exec; the child's dup2 copy as standard output
    // carries no such flag and so stays open in the new program.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return;
    }
    // Built before fork, so between fork and execve the child only makes descriptor and process
    // calls.
    std::vector<std::string> argv_texts = arguments;
    std::vector<std::string> env_texts = merged_environment(environment);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The check covers a parent that died before the request was made.
        if (end_with_parent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
            _exit(127);
        }
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (!stderr_path.empty()) {
            const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) {
                dup2(err, STDERR_FILENO);
                close(err);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails, so wait then reports 127.
        _exit(127);
    }
    // Closing the parent's write end lets read_line see the end of output once the child closes
    // its copy; otherwise reads would wait until the timeout.
    close(pipe_fds[1]);
    if (pid_ < 0) {
        close(pipe_fds[0]);
        return;
    }
    stdout_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        // SIGKILL is followed by waitpid so that no zombie is left behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
    }
}

bool ChildProcess::read_line(std::string& line, int timeout_ms) {
    // One deadline covers the whole call, across as many reads as it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // A line already buffered is handed out before anything more is read; the bytes after it
        // stay in pending_.
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || stdout_fd_ < 0) {
            return false;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        // An interrupted poll is retried with the remaining time recomputed.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
        // On end of output or a read error, a partial line stays in pending_ for read_all.
        if (got <= 0) {
            return false; // output ended
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ChildProcess::read_all(int timeout_ms) {
    std::string line;
    std::string all;
    // Each read_line call gets the full timeout_ms, so the whole call can last longer than
    // timeout_ms while lines keep coming.
    while (read_line(line, timeout_ms)) {
        all += line + '\n';
    }
    all += pending_; // a last line without a line break
    pending_.clear();
    return all;
}

void ChildProcess::send_signal(int signal_number) const {
    // Once reaped, the pid may belong to another process, so no signal is sent then.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, signal_number);
    }
}

std::optional<int> ChildProcess::wait(int timeout_ms) {
    if (pid_ <= 0 || reaped_) {
        return std::nullopt;
    }
    // waited counts 10 ms sleeps, not measured time: with timeout_ms 25 the status is checked at
    // 0, 10, 20 and 30, four times, before nothing is returned.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            // A child that did not exit normally, such as one ended by a signal, yields -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (waited >= timeout_ms) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::end(int grace_ms) {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    send_signal(SIGTERM);
    // When wait reaps it within the grace time, wait sets reaped_ itself; otherwise the blocking
    // waitpid after SIGKILL does the reaping.
    if (!wait(grace_ms)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

} // namespace qinghe::test
