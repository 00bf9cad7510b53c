/*
 * Turns the measured stretches and exits of the misbehaving-server runs into figures, pass-or-fail
 * checks and three renderings: a plain table, Markdown and JSON. Each figure (CPU share, request
 * rate, memory above baseline, first loss, recovery, due pause) is computed from a StretchResult
 * on demand. The checks compare those figures with the report's Thresholds. Every rendering and
 * all_hold recompute the same checks, so they report the same verdicts. Recovery and the due pause
 * depend only on the last failure and the restoration that follows it.
 */
#include "hostile_results.h"

#include "bench_results.h"

#include <algorithm>
#include <cstdio>

namespace qinghe::bench {

namespace {

using Json = nlohmann::ordered_json;
using Rows = std::vector<std::vector<std::string>>;

// Converts KiB to MiB, passing an absent value through.
std::optional<double> mib(const std::optional<double>& kib) {
    return kib ? std::optional(*kib / 1024) : std::nullopt;
}

// Both lost and retrying count as failures; restored and any other state do not.
bool is_failure(const ConnectionEvent& event) {
    return event.state == "lost" || event.state == "retrying";
}

// The last event that reported a failure; null when none did.
const ConnectionEvent* last_failure(const std::vector<ConnectionEvent>& events) {
    const auto it = std::find_if(events.rbegin(), events.rend(), is_failure);
    return it == events.rend() ? nullptr : &*it;
}

// The first "restored" after the last failure; null when none came.
const ConnectionEvent* restoration(const std::vector<ConnectionEvent>& events) {
    // base() of a reverse iterator points one past the found element, so the search starts right
    // after the last failure. With no failure it becomes begin() and the first restored anywhere
    // would match, a case recovery_s never reaches.
    const auto last = std::find_if(events.rbegin(), events.rend(), is_failure);
    for (auto it = last.base(); it != events.end(); ++it) {
        if (it->state == "restored") {
            return &*it;
        }
    }
    return nullptr;
}

// The names of the checks that do not hold; "yes" when all do.
std::string verdict(const std::vector<Check>& checks) {
    // Names are joined in check order, so two failing checks give "NO: CPU, memory".
    std::string failed;
    for (const Check& check : checks) {
        if (!check.holds) {
            failed += (failed.empty() ? "NO: " : ", ") + check.name;
        }
    }
    return failed.empty() ? "yes" : failed;
}

std::string told_cell(const StretchResult& r) {
    const auto lost = first_lost_s(r);
    // With usable replies any loss is a false alarm. With unusable ones, the cell shows when the
    // loss was first reported, or "never".
    if (!r.unusable) {
        return lost ? "false alarm" : "none (usable replies)";
    }
    return lost ? fixed(*lost, 1) : "never";
}

std::string next_cell(const StretchResult& r) {
    // The count is shown beside the delay, so a duplicate notice reads as x2.
    if (!r.next_item_after_s) {
        return r.next_item + " never came";
    }
    return r.next_item + " x" + std::to_string(r.next_item_count) + " after " +
           fixed(*r.next_item_after_s, 1) + " s";
}

Rows stretch_rows(const HostileReport& report) {
    // The first row is the header. Every stretch row must keep the same eleven cells in this
    // order.
    Rows rows = {{"scenario", "phase", "stretch s", "CPU % core", "req/min (host)", "peak RSS +MiB",
                  "connection events", "first lost s", "recovery s (due)", "next",
                  "thresholds hold"}};
    for (const StretchResult& r : report.stretches) {
        const auto per_minute = requests_per_minute(r);
        const std::string requests =
            (per_minute ? fixed(*per_minute, 1) : std::string("-")) + " (" + r.counted_at + ")";
        const auto recovery = recovery_s(r);
        const auto due = due_pause_s(r, report.thresholds);
        rows.push_back({r.name, r.phase, fixed(r.stretch_s, 1), fixed(cpu_percent(r), 2), requests,
                        fixed(rss_above_mib(r, report.baseline_rss_kib), 1),
                        events_summary(r.events), told_cell(r),
                        fixed(recovery, 2) + " (" + fixed(due, 0) + ")", next_cell(r),
                        verdict(stretch_checks(r, report.baseline_rss_kib, report.thresholds))});
    }
    return rows;
}

Rows exit_rows(const HostileReport& report) {
    Rows rows = {{"at exit", "signals", "ended after s", "limit s", "exit status", "logged_out",
                  "CPU % core", "thresholds hold"}};
    for (const ExitResult& r : report.exits) {
        // The CPU share over the exit's span is left absent when either figure is missing or the
        // span is not positive, which avoids dividing by zero.
        const std::optional<double> percent = r.cpu_s && r.span_s && *r.span_s > 0
                                                  ? std::optional(*r.cpu_s / *r.span_s * 100)
                                                  : std::nullopt;
        rows.push_back({r.name, std::to_string(r.signals), fixed(r.exit_s, 2), fixed(r.limit_s, 1),
                        r.status ? std::to_string(*r.status) : "-",
                        r.logged_out_printed ? "printed" : "not printed", fixed(percent, 2),
                        verdict(exit_checks(r, report.thresholds))});
    }
    return rows;
}

std::string heading(const HostileReport& report) {
    const Thresholds& t = report.thresholds;
    // Spells out the thresholds from report.thresholds, so the printed rules follow the values
    // actually used for the checks.
    std::string text =
        "qinghe-cli watch under misbehaving servers; " + report.label + ", " + report.started_utc +
        "\nmachine: " + std::to_string(report.cores) + " cores, load average " +
        report.load_before + " before, " + report.load_after + " after\n" +
        "thresholds: CPU <= " + fixed(t.cpu_percent, 0) + " % of one core over the stretch; " +
        "peak RSS <= " + fixed(t.rss_mib, 0) + " MiB above the logged-in baseline; " +
        "unusable replies reported as lost within the stretch, usable ones not at all; " +
        "restored (or the next notice) within the pause that was due + " +
        fixed(t.recovery_margin_s, 0) +
        " s (on a dead path, plus the time limit of the request it holds); the next notice "
        "exactly once\n" +
        "logged-in baseline RSS: " + fixed(mib(report.baseline_rss_kib), 1) +
        " MiB; after the last stretch: " + fixed(mib(report.final_rss_kib), 1) + " MiB\n";
    for (const std::string& note : report.notes) {
        text += note + "\n";
    }
    return text;
}

Json stretch_json(const StretchResult& r, const HostileReport& report) {
    Json events = Json::array();
    for (const ConnectionEvent& e : r.events) {
        events.push_back(Json{
            {"at_s", e.at_s}, {"state", e.state}, {"reason", e.reason}, {"retry_in", e.retry_in}});
    }
    Json checks = Json::object();
    // The checks become an object keyed by check name, such as {"CPU": false}. The names must stay
    // distinct, or a later one overwrites an earlier one.
    for (const Check& check : stretch_checks(r, report.baseline_rss_kib, report.thresholds)) {
        checks[check.name] = check.holds;
    }
    // Ordered JSON keeps the keys in the order they are written here.
    return Json{
        {"name", r.name},
        {"description", r.description},
        {"phase", r.phase},
        {"unusable_replies", r.unusable},
        {"stretch_s", r.stretch_s},
        {"held_after_s", r.held_after_s},
        {"cpu_s", optional_json(r.cpu_s)},
        {"cpu_percent", optional_json(cpu_percent(r))},
        {"counted_at", r.counted_at},
        {"requests", r.requests ? Json(*r.requests) : Json(nullptr)},
        {"requests_per_minute", optional_json(requests_per_minute(r))},
        {"all_requests", r.all_requests},
        {"peak_rss_kib", optional_json(r.peak_rss_kib)},
        {"peak_rss_above_baseline_mib", optional_json(rss_above_mib(r, report.baseline_rss_kib))},
        {"events", events},
        {"first_lost_s", optional_json(first_lost_s(r))},
        {"recovery_s", optional_json(recovery_s(r))},
        {"due_pause_s", optional_json(due_pause_s(r, report.thresholds))},
        {"next_item", r.next_item},
        {"next_item_after_s", optional_json(r.next_item_after_s)},
        {"next_item_count", r.next_item_count},
        {"checks", checks}};
}

Json exit_json(const ExitResult& r, const HostileReport& report) {
    Json checks = Json::object();
    for (const Check& check : exit_checks(r, report.thresholds)) {
        checks[check.name] = check.holds;
    }
    return Json{{"name", r.name},
                {"description", r.description},
                {"signals", r.signals},
                {"exit_s", optional_json(r.exit_s)},
                {"span_s", optional_json(r.span_s)},
                {"limit_s", r.limit_s},
                {"status", r.status ? Json(*r.status) : Json(nullptr)},
                {"expected_status", r.expected_status},
                {"logged_out_printed", r.logged_out_printed},
                {"cpu_s", optional_json(r.cpu_s)},
                {"checks", checks}};
}

} // namespace

std::optional<double> cpu_percent(const StretchResult& result) {
    // A missing CPU time or a non-positive stretch gives no figure. Otherwise, 0.05 s over 25 s,
    // for example, is 0.2 % of one core.
    if (!result.cpu_s || result.stretch_s <= 0) {
        return std::nullopt;
    }
    return *result.cpu_s / result.stretch_s * 100;
}

std::optional<double> requests_per_minute(const StretchResult& result) {
    if (!result.requests || result.stretch_s <= 0) {
        return std::nullopt;
    }
    // For example, 5 requests over 25 s: 5 / 25 × 60 = 12 a minute.
    return static_cast<double>(*result.requests) / result.stretch_s * 60;
}

std::optional<double> rss_above_mib(const StretchResult& result,
                                    std::optional<double> baseline_kib) {
    if (!result.peak_rss_kib || !baseline_kib) {
        return std::nullopt;
    }
    // Can be negative when the peak stays below the baseline; for example, 12288 − 10240 KiB is 2
    // MiB.
    return (*result.peak_rss_kib - *baseline_kib) / 1024;
}

std::optional<double> first_lost_s(const StretchResult& result) {
    // Returns the first event with state lost. Retrying events do not count, so a list that holds
    // only retrying events yields nothing.
    for (const ConnectionEvent& event : result.events) {
        if (event.state == "lost") {
            return event.at_s;
        }
    }
    return std::nullopt;
}

std::optional<double> recovery_s(const StretchResult& result) {
    // With no failure, the next notice's delay is taken as the recovery, so a quiet stretch is
    // judged by how soon the next notice came.
    if (last_failure(result.events) == nullptr) {
        return result.next_item_after_s;
    }
    const ConnectionEvent* restored = restoration(result.events);
    if (restored == nullptr) {
        return std::nullopt;
    }
    // Measured from the end of the stretch: a restoration at 31.2 s after a 25 s stretch is 6.2 s,
    // and one during the stretch gives a negative value.
    return restored->at_s - result.stretch_s;
}

std::optional<double> due_pause_s(const StretchResult& result, const Thresholds& thresholds) {
    const ConnectionEvent* failure = last_failure(result.events);
    // Uses the pause announced at the last failure (for example 16 s), or the poll floor when
    // nothing failed. A held request's time limit is added, so 16 + 60 = 76 s.
    const double pause =
        failure == nullptr ? thresholds.poll_floor_s : static_cast<double>(failure->retry_in);
    return pause + result.held_after_s;
}

std::string events_summary(const std::vector<ConnectionEvent>& events) {
    std::string text;
    const ConnectionEvent* previous = nullptr;
    for (const ConnectionEvent& event : events) {
        // A failure right after a failure with the same reason extends the previous entry instead
        // of starting a new one.
        if (is_failure(event) && previous != nullptr && is_failure(*previous) &&
            event.reason == previous->reason) {
            // The pause growing on the same failure: "lost HTTP 500: 1/2/4 s".
            text.insert(text.size() - 2, "/" + std::to_string(event.retry_in));
        } else {
            text += (text.empty() ? "" : ", ") + event.state;
            if (is_failure(event)) {
                text += " " + event.reason + ": " + std::to_string(event.retry_in) + " s";
            }
        }
        previous = &event;
    }
    return text.empty() ? "none" : text;
}

std::vector<Check> stretch_checks(const StretchResult& result, std::optional<double> baseline_kib,
                                  const Thresholds& thresholds) {
    const auto percent = cpu_percent(result);
    const auto memory = rss_above_mib(result, baseline_kib);
    const auto lost = first_lost_s(result);
    const auto recovery = recovery_s(result);
    const auto due = due_pause_s(result, thresholds);
    // This order is also the order of the verdict's names and of the keys in the JSON checks
    // object.
    return {
        {"CPU", percent && *percent <= thresholds.cpu_percent},
        {"memory", memory && *memory <= thresholds.rss_mib},
        // Unusable replies are reported while they last; usable ones are nothing to report.
        {"told", result.unusable ? lost && *lost <= result.stretch_s
                                 : last_failure(result.events) == nullptr},
        {"recovery", recovery && due && *recovery <= *due + thresholds.recovery_margin_s},
        {"once", result.next_item_count == 1},
    };
}

std::vector<Check> exit_checks(const ExitResult& result, const Thresholds& thresholds) {
    // CPU at exit passes when it cannot be measured, unlike the stretch check, where a missing
    // figure fails.
    const bool cpu_holds = !result.cpu_s || !result.span_s || *result.span_s <= 0 ||
                           *result.cpu_s / *result.span_s * 100 <= thresholds.cpu_percent;
    // The status must be present and equal the expected one, so a process that never ended fails
    // both exit and status.
    return {
        {"exit", result.exit_s && *result.exit_s <= result.limit_s},
        {"status", result.status && *result.status == result.expected_status},
        {"logged_out", result.logged_out_printed == result.logged_out_expected},
        {"CPU", cpu_holds},
    };
}

bool all_hold(const HostileReport& report) {
    // Gathers every check of every stretch and exit. An empty report holds, since all_of over
    // nothing is true.
    std::vector<Check> checks;
    for (const StretchResult& r : report.stretches) {
        const auto more = stretch_checks(r, report.baseline_rss_kib, report.thresholds);
        checks.insert(checks.end(), more.begin(), more.end());
    }
    for (const ExitResult& r : report.exits) {
        const auto more = exit_checks(r, report.thresholds);
        checks.insert(checks.end(), more.begin(), more.end());
    }
    return std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.holds; });
}

std::string hostile_table(const HostileReport& report) {
    std::string text = heading(report) + "\n" + plain_table(stretch_rows(report));
    // The exit table is added only when exits were measured.
    if (!report.exits.empty()) {
        text += "\n" + plain_table(exit_rows(report));
    }
    return text;
}

std::string hostile_markdown(const HostileReport& report) {
    std::string text =
        markdown_lines(heading(report)) + "\n" + markdown_table(stretch_rows(report));
    if (!report.exits.empty()) {
        text += "\n" + markdown_table(exit_rows(report));
    }
    return text;
}

Json hostile_json(const HostileReport& report) {
    Json stretches = Json::array();
    for (const StretchResult& r : report.stretches) {
        stretches.push_back(stretch_json(r, report));
    }
    Json exits = Json::array();
    for (const ExitResult& r : report.exits) {
        exits.push_back(exit_json(r, report));
    }
    const Thresholds& t = report.thresholds;
    // all_hold is recomputed here from the same checks as the per-stretch objects.
    return Json{{"label", report.label},
                {"started_utc", report.started_utc},
                {"machine",
                 {{"cores", report.cores},
                  {"load_before", report.load_before},
                  {"load_after", report.load_after}}},
                {"thresholds",
                 {{"cpu_percent", t.cpu_percent},
                  {"rss_mib", t.rss_mib},
                  {"recovery_margin_s", t.recovery_margin_s},
                  {"poll_floor_s", t.poll_floor_s}}},
                {"baseline_rss_kib", optional_json(report.baseline_rss_kib)},
                {"final_rss_kib", optional_json(report.final_rss_kib)},
                {"notes", report.notes},
                {"stretches", stretches},
                {"exits", exits},
                {"all_hold", all_hold(report)}};
}

} // namespace qinghe::bench
