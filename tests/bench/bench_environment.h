#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace qinghe::bench {

/// Exit statuses of the benchmarks, as scripts/bench tells them.
inline constexpr int exit_goals_met = 0;
inline constexpr int exit_error = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_goal_missed = 3;
inline constexpr int exit_interrupted = 130;

/// /proc/loadavg's three averages ("0.52 0.61 0.70").
std::string load_average();
/// The time now in UTC: "2024-05-01T12:00:00Z".
std::string utc_now();
/// Writes `text` to `path`, replacing what it held; whether all of it was written.
bool write_text_file(const std::filesystem::path& path, const std::string& text);

/// Takes SIGINT and SIGTERM from now on by raising the flag that `interrupted` returns (the
/// benchmark then stops at its next step and cleans up), and ignores SIGPIPE.
void catch_interrupts();
/// Raised once SIGINT or SIGTERM has come.
const std::atomic<bool>& interrupted();

} // namespace qinghe::bench
