/*
 * Runs a program and, on a thread of its own, keeps every line of its standard output, parsed as a
 * JSON object, with its arrival time. Callers read the lines by index or block in wait_for until
 * one matches. mutex_ guards lines_ and ended_, and changed_ is notified for each new line and
 * once at end of output.
 */
#include "watched_program.h"

#include <csignal>

namespace qinghe::bench {

WatchedProgram::WatchedProgram(const std::vector<std::string>& arguments,
                               const std::string& stderr_path)
    : process_(arguments, {}, stderr_path, true) {
    if (process_.started()) {
        // Only a started process has a pipe to read, so otherwise no thread is made and the
        // destructor has nothing to join.
        reader_ = std::thread([this] { collect_lines(); });
    }
}

WatchedProgram::~WatchedProgram() {
    // Killed, its end of the pipe closes and the reader ends.
    process_.end(0);
    // Joining before the kill would block for as long as the program kept its output open.
    if (reader_.joinable()) {
        reader_.join();
    }
}

std::size_t WatchedProgram::line_count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<ProgramLine> WatchedProgram::lines(std::size_t from) const {
    std::lock_guard lock(mutex_);
    if (from >= lines_.size()) {
        return {};
    }
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::optional<std::size_t> WatchedProgram::wait_for(std::size_t from, const Match& match,
                                                    Clock::time_point deadline,
                                                    const std::atomic<bool>& interrupted) const {
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    for (;;) {
        // next carries over between wakes, so lines already rejected are not matched again; lines
        // that are not objects are skipped.
        for (; next < lines_.size(); ++next) {
            if (!lines_[next].event.is_discarded() && match(lines_[next].event)) {
                return next;
            }
        }
        // ended_ is checked only after the scan, so lines that came just before end of output are
        // still matched.
        if (ended_ || interrupted.load() || Clock::now() >= deadline) {
            return std::nullopt;
        }
        // Short slices, so that an interrupt is noticed.
        changed_.wait_until(lock,
                            std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
}

void WatchedProgram::collect_lines() {
    read_lines(process_.stdout_fd(), [this](const std::string& line, Clock::time_point at) {
        // A line that does not parse, or parses to anything but an object, is stored as discarded
        // with its raw text kept.
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object()) {
            event = nlohmann::json(nlohmann::json::value_t::discarded);
        }
        std::lock_guard lock(mutex_);
        lines_.push_back({at, std::move(event), line});
        changed_.notify_all();
    });
    // Set once read_lines returns, which happens when the writer has closed the pipe; waiters wake
    // and see it.
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool is_event(const nlohmann::json& event, const std::string& name) {
    return event_text(event, "event") == name;
}

std::string event_text(const nlohmann::json& event, const char* name) {
    if (!event.is_object()) {
        return {};
    }
    const auto it = event.find(name);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace qinghe::bench
