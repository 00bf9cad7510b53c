#pragma once

#include "line_reader.h"
#include "support/child_process.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace qinghe::bench {

/// One line of the program's standard output and the moment a reading thread had it.
struct ProgramLine {
    Clock::time_point at;
    nlohmann::json event; ///< the line's JSON object; discarded when it is not one
    std::string text;
};

/// `qinghe-cli watch` (or any program that prints a JSON object per line) under observation:
/// a thread keeps every line it prints with its time of arrival.
class WatchedProgram {
public:
    using Match = std::function<bool(const nlohmann::json& event)>;

    /// Starts `arguments`; standard error goes to `stderr_path`.
    WatchedProgram(const std::vector<std::string>& arguments, const std::string& stderr_path);
    /// Kills it if it still runs, and waits for the reading thread.
    ~WatchedProgram();
    WatchedProgram(const WatchedProgram&) = delete;
    WatchedProgram& operator=(const WatchedProgram&) = delete;

    bool started() const { return process_.started(); }
    pid_t pid() const { return process_.pid(); }
    /// The moment just before it was forked.
    Clock::time_point started_at() const { return started_at_; }

    /// How many lines have arrived so far.
    std::size_t line_count() const;
    /// The lines from index `from` on.
    std::vector<ProgramLine> lines(std::size_t from = 0) const;
    /// Waits for the first line from index `from` on whose event `match` accepts; its index, or
    /// nothing at `deadline`, when the output ends or when `interrupted` is raised.
    std::optional<std::size_t> wait_for(std::size_t from, const Match& match,
                                        Clock::time_point deadline,
                                        const std::atomic<bool>& interrupted) const;

    void send_signal(int signal_number) const { process_.send_signal(signal_number); }
    /// Waits until it ends or `timeout` passes; its exit status, -1 when a signal ended it, or
    /// nothing while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        return process_.wait(static_cast<int>(timeout.count()));
    }

private:
    void collect_lines();

    /// Taken before the process starts, which it is declared ahead of.
    Clock::time_point started_at_ = Clock::now();
    test::ChildProcess process_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ProgramLine> lines_;
    bool ended_ = false;
    std::thread reader_;
};

/// Whether `event` is the JSON event `name` ({"event": name, ...}).
bool is_event(const nlohmann::json& event, const std::string& name);
/// A text field of an event; empty when it is missing or not text.
std::string event_text(const nlohmann::json& event, const char* name);

} // namespace qinghe::bench
