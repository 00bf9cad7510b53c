#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qinghe::bench {

/// A `connection` line of the program, timed from the start of the stretch it came in.
struct ConnectionEvent {
    double at_s = 0;
    std::string state; ///< "lost", "retrying" or "restored"
    std::string reason;
    int retry_in = 0;
};

/// How the program fared under one misbehaving server: the faulty stretch, then the server
/// behaving again and the next thing that must come through.
struct StretchResult {
    std::string name;
    std::string description;
    std::string phase; ///< "before login" or "logged in"
    /// Whether the server's replies could not be used, so that the program must say so; the
    /// others are usable replies that only must not be asked for in a tight loop.
    bool unusable = true;
    std::string counted_at; ///< the host whose requests are counted ("push host", ...)
    double stretch_s = 0;   ///< wall time from the fault to the server behaving again
    /// How long a request taken during the fault may stay unanswered after it (a dead path).
    double held_after_s = 0;
    std::optional<double> cpu_s;
    /// Requests the counted host saw over the stretch; none when nothing listened there.
    std::optional<long> requests;
    long all_requests = 0; ///< requests every host saw over the stretch
    std::optional<double> peak_rss_kib;
    /// From the start of the stretch to the recovery (or to the next item when nothing failed).
    std::vector<ConnectionEvent> events;
    std::string next_item = "notice"; ///< what must come once the server behaves ("QR code")
    /// When it first came, in seconds after the server behaved again.
    std::optional<double> next_item_after_s;
    int next_item_count = 0; ///< how many times it came
};

/// How the program ended on a signal while the server held its logout.
struct ExitResult {
    std::string name;
    std::string description;
    int signals = 1;
    std::optional<double> exit_s; ///< from the last signal to the program's end
    std::optional<double> span_s; ///< from the first signal to the program's end
    double limit_s = 0;
    std::optional<int> status; ///< exit status; none when it did not end or a signal ended it
    int expected_status = 0;
    bool logged_out_printed = false;
    bool logged_out_expected = true;
    std::optional<double> cpu_s; ///< the program's CPU time over `span_s`
};

/// What every misbehaviour must stay within.
struct Thresholds {
    double cpu_percent = 5;       ///< of one core, over the faulty stretch
    double rss_mib = 30;          ///< peak above the logged-in baseline
    double recovery_margin_s = 1; ///< beyond the pause that was due
    double poll_floor_s = 1;      ///< the pause due after usable replies that brought nothing
};

/// One threshold as it applies to one result.
struct Check {
    std::string name; ///< "CPU", "memory", "told", "recovery", "once", "exit"
    bool holds = false;
};

std::optional<double> cpu_percent(const StretchResult& result);
std::optional<double> requests_per_minute(const StretchResult& result);
/// Peak resident size above `baseline_kib`, in MiB.
std::optional<double> rss_above_mib(const StretchResult& result,
                                    std::optional<double> baseline_kib);
/// When the first "lost" came, in seconds after the stretch started.
std::optional<double> first_lost_s(const StretchResult& result);
/// Seconds from the server behaving again to "restored" when the program had reported a
/// failure, else to the next item.
std::optional<double> recovery_s(const StretchResult& result);
/// The pause that was due when the server behaved again: the last pause the program announced
/// before "restored", or the poll floor when it reported no failure; plus the time a request
/// taken during the fault may stay unanswered after it (`held_after_s`).
std::optional<double> due_pause_s(const StretchResult& result, const Thresholds& thresholds);
/// The events in short: "lost HTTP 500: 1/2/4/8/16 s, retrying cannot connect: 30 s, restored".
std::string events_summary(const std::vector<ConnectionEvent>& events);

std::vector<Check> stretch_checks(const StretchResult& result, std::optional<double> baseline_kib,
                                  const Thresholds& thresholds);
std::vector<Check> exit_checks(const ExitResult& result, const Thresholds& thresholds);

/// Everything a run of the misbehaving servers found.
struct HostileReport {
    std::string label;
    std::string started_utc;
    int cores = 0;
    std::string load_before; ///< /proc/loadavg's three averages
    std::string load_after;
    std::optional<double> baseline_rss_kib; ///< the logged-in program at rest
    std::optional<double> final_rss_kib;    ///< after the last stretch
    Thresholds thresholds;
    std::vector<StretchResult> stretches;
    std::vector<ExitResult> exits;
    std::vector<std::string> notes;
};

/// Whether every threshold holds for every result.
bool all_hold(const HostileReport& report);
std::string hostile_table(const HostileReport& report);
std::string hostile_markdown(const HostileReport& report);
nlohmann::ordered_json hostile_json(const HostileReport& report);

} // namespace qinghe::bench
