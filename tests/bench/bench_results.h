#pragma once

#include "interleaved_run.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qinghe::bench {

/// Order statistics of a series of latencies, in milliseconds.
struct LatencySummary {
    int count = 0;
    double median = 0;
    double p99 = 0; ///< nearest rank: the smallest value at or above 99 % of the series
    double min = 0;
    double max = 0;
};

LatencySummary summarize(std::vector<double> values);

/// One goal: a measured figure that must not exceed its limit.
struct Goal {
    std::string name;
    std::optional<double> value; ///< nothing when it could not be measured
    double limit = 0;
    int decimals = 2; ///< shown with this many decimals
    bool met() const { return value && *value <= limit; }
};

/// Everything one benchmark run found, as printed and written.
struct BenchResults {
    std::string label;              ///< what was measured (the commit, by default)
    std::string scenario;           ///< how the simulators behaved
    std::string started_utc;        ///< "2024-05-01T12:00:00Z"
    std::vector<std::string> notes; ///< how the clients were set up, one line each
    RunOptions options;
    int cores = 0;
    std::string load_before; ///< /proc/loadavg's three averages
    std::string load_after;
    std::vector<ClientRun> clients;
    /// Process start to the QR code shown, one figure per start, by client name.
    std::map<std::string, std::vector<double>> start_to_qr_ms;
    std::vector<Goal> goals;
};

/// CPU time per measured payment in milliseconds, when it was measured.
std::optional<double> cpu_ms_per_payment(const ClientRun& run);

/// The goals: the program within 1.15 times the bare client's median latency, within 1.5
/// times its 99th percentile, no more CPU per payment than it, and every payment arriving once
/// at both (nothing missed, doubled or unknown).
std::vector<Goal> evaluate_goals(const std::vector<ClientRun>& clients, const std::string& subject,
                                 const std::string& reference);

/// For each payment that reached every milestone of `run`, the time from its first milestone
/// to `milestone`, in milliseconds, in the order paid; empty when `milestone` is not one of
/// its later milestones.
std::vector<double> after_first_milestone(const ClientRun& run, const std::string& milestone);

/// The goals of the desktop program `subject` ("qinghe") against the bare client `reference`:
/// its first milestone (the bill line) within 1.3 times the reference's median latency and
/// within 2 times its 99th percentile, the announcement starting within 150 ms of the bill line
/// (median), and every payment to it arriving once (nothing missed, doubled or unknown).
std::vector<Goal> evaluate_desktop_goals(const std::vector<ClientRun>& clients,
                                         const std::string& subject, const std::string& reference);

/// The figures and the goals as a plain-text table for the terminal.
std::string results_table(const BenchResults& results);
/// The same as Markdown tables, for the README.
std::string results_markdown(const BenchResults& results);
nlohmann::ordered_json results_json(const BenchResults& results);

/// A number with that many decimals; "-" for none.
std::string fixed(double value, int decimals = 2);
std::string fixed(const std::optional<double>& value, int decimals = 2);
/// A number as JSON; null for none.
nlohmann::ordered_json optional_json(const std::optional<double>& value);
/// Lines of text kept apart as lines in Markdown (two spaces before each line break).
std::string markdown_lines(const std::string& text);

/// Rows of cells as a plain-text table (first column left, the rest right-aligned) and as a
/// Markdown table; the first row is the head. For the other reports of the benchmark.
std::string plain_table(const std::vector<std::vector<std::string>>& rows);
std::string markdown_table(const std::vector<std::vector<std::string>>& rows);

} // namespace qinghe::bench
