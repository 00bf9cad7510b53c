/*
 * Turns one benchmark run's per-client latency series, CPU time and payment counts into summaries,
 * goal checks and reports. summarize computes order statistics, and arrival picks each client's
 * first milestone so that clients can be compared. evaluate_goals and evaluate_desktop_goals turn
 * subject/reference ratios and fault counts into Goal entries, each with a limit. figure_rows and
 * goal_rows build grids of string cells with the head row first, and render_plain or
 * render_markdown lays them out. results_table, results_markdown and results_json combine the
 * heading, the figures and the goals already stored in BenchResults.
 */
#include "bench_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace qinghe::bench {

namespace {

using Json = nlohmann::ordered_json;
using Rows = std::vector<std::vector<std::string>>;

// Linear search that returns the first run with a matching name, or null when there is none; if
// two runs share a name, the later one is never found.
const ClientRun* find_client(const std::vector<ClientRun>& clients, const std::string& name) {
    for (const ClientRun& run : clients) {
        if (run.name == name) {
            return &run;
        }
    }
    return nullptr;
}

// The summary of a client's first milestone, the one compared across clients.
std::optional<LatencySummary> arrival(const ClientRun& run) {
    if (run.milestones.empty()) {
        return std::nullopt;
    }
    // A missing or empty series gives nullopt rather than an all-zero summary, so the tables show
    // "-" and the goals read as unmeasured.
    const auto it = run.latencies_ms.find(run.milestones.front());
    if (it == run.latencies_ms.end() || it->second.empty()) {
        return std::nullopt;
    }
    return summarize(it->second);
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    // Nothing is returned when either figure is missing or the denominator is zero or negative, so
    // a goal built on it is unmeasured instead of dividing by zero. For example, a 12.0 ms median
    // against 10.0 ms gives 1.2.
    if (!a || !b || *b <= 0) {
        return std::nullopt;
    }
    return *a / *b;
}

// Rows of the figures table: one column per client.
Rows figure_rows(const BenchResults& results) {
    Rows rows;
    // The head row is an empty corner cell followed by the client names in results.clients order,
    // and every later row keeps that column order.
    std::vector<std::string> head = {""};
    for (const ClientRun& run : results.clients) {
        head.push_back(run.name);
    }
    rows.push_back(head);
    // Builds one row: the label, then cell(run) for each client. Because the lambda is generic,
    // each column formatter can be a lambda of a different type.
    auto add = [&](const std::string& label, auto cell) {
        std::vector<std::string> row = {label};
        for (const ClientRun& run : results.clients) {
            row.push_back(cell(run));
        }
        rows.push_back(row);
    };
    add("latency measured to", [](const ClientRun& run) {
        return run.milestones.empty() ? std::string("-") : run.milestones.front();
    });
    add("latency median (ms)", [](const ClientRun& run) {
        const auto s = arrival(run);
        return s ? fixed(s->median) : "-";
    });
    add("latency 99th percentile (ms)", [](const ClientRun& run) {
        const auto s = arrival(run);
        return s ? fixed(s->p99) : "-";
    });
    add("latency min / max (ms)", [](const ClientRun& run) {
        const auto s = arrival(run);
        return s ? fixed(s->min) + " / " + fixed(s->max) : "-";
    });
    // Later milestones of a client (a desktop program's bill line, record, announcement).
    std::set<std::string> later;
    // The sorted set gathers every milestone past index 0 across all clients without duplicates.
    // Each later milestone therefore gets one row, in alphabetical order, and clients lacking it
    // show "-".
    for (const ClientRun& run : results.clients) {
        for (std::size_t m = 1; m < run.milestones.size(); ++m) {
            later.insert(run.milestones[m]);
        }
    }
    for (const std::string& milestone : later) {
        // add calls the formatter at once, within this iteration, so capturing the loop variable
        // by reference is used only while it refers to this milestone.
        add(milestone + " median / p99 (ms)", [&milestone](const ClientRun& run) {
            const auto it = run.latencies_ms.find(milestone);
            if (it == run.latencies_ms.end() || it->second.empty()) {
                return std::string("-");
            }
            const LatencySummary s = summarize(it->second);
            return fixed(s.median) + " / " + fixed(s.p99);
        });
    }
    for (const std::string& milestone : later) {
        // Named after the first milestone of a client that has this one.
        std::string first;
        for (const ClientRun& run : results.clients) {
            // The first.empty() test keeps the first client in order that lists the milestone. A
            // later milestone sits at index 1 or above, so that client's front() exists.
            if (first.empty() && std::find(run.milestones.begin(), run.milestones.end(),
                                           milestone) != run.milestones.end()) {
                first = run.milestones.front();
            }
        }
        add(milestone + " after " + first + ", median / p99 (ms)",
            [&milestone](const ClientRun& run) {
                const std::vector<double> gaps = after_first_milestone(run, milestone);
                if (gaps.empty()) {
                    return std::string("-");
                }
                const LatencySummary s = summarize(gaps);
                return fixed(s.median) + " / " + fixed(s.p99);
            });
    }
    // The optional overload of fixed prints "-" when CPU time was not measured, otherwise the
    // value with three decimals.
    add("CPU per payment (ms)",
        [](const ClientRun& run) { return fixed(cpu_ms_per_payment(run), 3); });
    add("payments measured / missed", [](const ClientRun& run) {
        return std::to_string(run.measured) + " / " + std::to_string(run.missed);
    });
    add("duplicates / unexpected", [](const ClientRun& run) {
        return std::to_string(run.duplicates) + " / " + std::to_string(run.unexpected);
    });
    // This row appears only when some start timings were recorded; clients absent from the map
    // show "-". For example, starts of 300, 320 and 410 ms show "320.0 (3 starts)".
    if (!results.start_to_qr_ms.empty()) {
        add("start to QR, median (ms)", [&results](const ClientRun& run) {
            const auto it = results.start_to_qr_ms.find(run.name);
            if (it == results.start_to_qr_ms.end() || it->second.empty()) {
                return std::string("-");
            }
            return fixed(summarize(it->second).median, 1) + " (" +
                   std::to_string(it->second.size()) + " starts)";
        });
    }
    return rows;
}

Rows goal_rows(const BenchResults& results) {
    Rows rows = {{"goal", "measured", "limit", "met"}};
    for (const Goal& goal : results.goals) {
        // met() is false when the value is missing, so an unmeasured goal prints "-" as measured
        // and "NO" as met.
        rows.push_back({goal.name, fixed(goal.value, goal.decimals),
                        fixed(goal.limit, goal.decimals), goal.met() ? "yes" : "NO"});
    }
    return rows;
}

std::string render_plain(const Rows& rows) {
    std::vector<std::size_t> widths;
    // Widths in characters, not bytes: the cells are ASCII apart from what names may hold.
    auto length = [](const std::string& text) {
        return static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    for (const auto& row : rows) {
        // Widths grow to the longest row's column count, so rows of unequal length still lay out.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], length(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // widths[c] is the maximum over all rows, so it is never smaller than this cell's
            // length and the subtraction cannot wrap.
            const std::string pad(widths[c] - length(row[c]), ' ');
            // The first column reads left to right, the figures line up on the right.
            line += c == 0 ? row[c] + pad : "  " + pad + row[c];
        }
        // Trims the padding a left-aligned first cell leaves when it is the only cell in a row.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + "\n";
    }
    return text;
}

std::string render_markdown(const Rows& rows) {
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        text += "|";
        for (const std::string& cell : rows[r]) {
            text += " " + cell + " |";
        }
        text += "\n";
        // The separator follows row 0 to mark the head. It has as many cells as the head row, with
        // the first column "---" (left) and the rest "---:" (right-aligned).
        if (r == 0) {
            text += "|";
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                text += c == 0 ? "---|" : "---:|";
            }
            text += "\n";
        }
    }
    return text;
}

std::string heading(const BenchResults& results) {
    const RunOptions& o = results.options;
    // Produces two lines (options and scenario, then machine load) followed by one line per note.
    // The plain and Markdown reports both use it.
    std::string text = std::to_string(o.payments) + " payments per client (after " +
                       std::to_string(o.warmup) + " unmeasured), interleaved, " +
                       std::to_string(o.gap.count()) + " ms pause after each; scenario " +
                       results.scenario + "; " + results.label + ", " + results.started_utc +
                       "\nmachine: " + std::to_string(results.cores) + " cores, load average " +
                       results.load_before + " before, " + results.load_after + " after\n";
    for (const std::string& note : results.notes) {
        text += note + "\n";
    }
    return text;
}

Json summary_json(const LatencySummary& s) {
    return Json{{"count", s.count},
                {"median_ms", s.median},
                {"p99_ms", s.p99},
                {"min_ms", s.min},
                {"max_ms", s.max}};
}

} // namespace

std::string fixed(double value, int decimals) {
    char text[64];
    // decimals is passed as the printf precision, so fixed(3.14159, 1) gives "3.1".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string fixed(const std::optional<double>& value, int decimals) {
    return value ? fixed(*value, decimals) : "-";
}

Json optional_json(const std::optional<double>& value) {
    // A JSON null keeps a missing measurement distinct from a measured 0.
    return value ? Json(*value) : Json(nullptr);
}

std::string markdown_lines(const std::string& text) {
    // Two spaces before a line break keep the lines apart in Markdown.
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("  \n") : std::string(1, c);
    }
    return out;
}

// values is taken by value, so sorting here leaves the caller's series in paid order. Empty input
// returns count 0 with all figures at 0.
LatencySummary summarize(std::vector<double> values) {
    LatencySummary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.count = static_cast<int>(n);
    s.min = values.front();
    s.max = values.back();
    // For an even count, the median averages the two middle values; {1, 2, 3, 4} gives 2.5.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // Nearest rank: n = 100 gives rank 99, so values[98]; n = 50 gives ceil(49.5) = 50, the
    // maximum. The clamp keeps the index within 0..n-1.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    s.p99 = values[std::clamp<std::size_t>(rank, 1, n) - 1];
    return s;
}

std::optional<double> cpu_ms_per_payment(const ClientRun& run) {
    // A negative cpu_seconds is treated as not measured, and zero measured payments would divide
    // by zero. Otherwise 2.5 s over 500 payments gives 5 ms.
    if (run.cpu_seconds < 0 || run.measured == 0) {
        return std::nullopt;
    }
    return run.cpu_seconds * 1000 / run.measured;
}

std::vector<Goal> evaluate_goals(const std::vector<ClientRun>& clients, const std::string& subject,
                                 const std::string& reference) {
    const ClientRun* a = find_client(clients, subject);
    const ClientRun* b = find_client(clients, reference);
    // A missing client or an empty first-milestone series leaves nullopt, which carries through
    // ratio to an unmeasured goal whose met() is false.
    std::optional<LatencySummary> la = a ? arrival(*a) : std::nullopt;
    std::optional<LatencySummary> lb = b ? arrival(*b) : std::nullopt;
    // The pointer to member picks median or p99 out of the same optional summary.
    auto figure = [](const std::optional<LatencySummary>& s, double LatencySummary::*field) {
        return s ? std::optional<double>(*s.*field) : std::nullopt;
    };
    const std::string versus = ", " + subject + " / " + reference;
    // The first three limits are ratios of subject to reference: 1.15 for the median, 1.5 for the
    // p99 and 1.0 for CPU per payment.
    std::vector<Goal> goals = {
        {"median latency" + versus,
         ratio(figure(la, &LatencySummary::median), figure(lb, &LatencySummary::median)), 1.15},
        {"99th percentile latency" + versus,
         ratio(figure(la, &LatencySummary::p99), figure(lb, &LatencySummary::p99)), 1.5},
        {"CPU per payment" + versus,
         ratio(a ? cpu_ms_per_payment(*a) : std::nullopt,
               b ? cpu_ms_per_payment(*b) : std::nullopt),
         1.0},
    };
    std::optional<double> faults;
    // Faults are counted only when both clients were found; otherwise the goal stays unmeasured
    // and fails.
    if (a != nullptr && b != nullptr) {
        faults = 0;
        // For example, a subject with 1 missed and 2 unexpected and a clean reference gives 3,
        // which exceeds the limit of 0.
        for (const ClientRun* run : {a, b}) {
            *faults += run->missed + run->duplicates + run->unexpected;
        }
    }
    // The limit is 0 and decimals is 0, so the count prints as a whole number.
    goals.push_back({"payments missed, doubled or unknown (both clients)", faults, 0, 0});
    return goals;
}

std::vector<double> after_first_milestone(const ClientRun& run, const std::string& milestone) {
    // A run with a single milestone, or a request for the first milestone itself, gives an empty
    // result, which callers treat as having no after-first figures.
    if (run.milestones.size() < 2 || milestone == run.milestones.front()) {
        return {};
    }
    const auto first = run.latencies_ms.find(run.milestones.front());
    const auto later = run.latencies_ms.find(milestone);
    if (first == run.latencies_ms.end() || later == run.latencies_ms.end()) {
        return {};
    }
    // Only payments that reached every milestone have figures, so the two series pair up.
    const std::size_t n = std::min(first->second.size(), later->second.size());
    std::vector<double> gaps;
    gaps.reserve(n);
    // Entries are paired by index: first {40, 55} and later {90, 120} give gaps {50, 65}.
    for (std::size_t i = 0; i < n; ++i) {
        gaps.push_back(later->second[i] - first->second[i]);
    }
    return gaps;
}

std::vector<Goal> evaluate_desktop_goals(const std::vector<ClientRun>& clients,
                                         const std::string& subject, const std::string& reference) {
    const ClientRun* a = find_client(clients, subject);
    const ClientRun* b = find_client(clients, reference);
    const std::optional<LatencySummary> la = a ? arrival(*a) : std::nullopt;
    const std::optional<LatencySummary> lb = b ? arrival(*b) : std::nullopt;
    auto figure = [](const std::optional<LatencySummary>& s, double LatencySummary::*field) {
        return s ? std::optional<double>(*s.*field) : std::nullopt;
    };
    const std::string versus = ", " + subject + " / " + reference;
    std::optional<double> announcement;
    // The announcement is the subject's last milestone, measured from its first (the bill line)
    // through after_first_milestone.
    if (a != nullptr && a->milestones.size() >= 2) {
        const std::vector<double> gaps = after_first_milestone(*a, a->milestones.back());
        if (!gaps.empty()) {
            announcement = summarize(gaps).median;
        }
    }
    std::optional<double> faults;
    // Only the subject's faults count here, so this goal is measured even when the reference run
    // is absent.
    if (a != nullptr) {
        faults = a->missed + a->duplicates + a->unexpected;
    }
    // The latency limits are subject/reference ratios of 1.3 and 2.0. The announcement limit is
    // 150 ms, shown with 1 decimal, and the fault count is shown with 0 decimals.
    return {
        {"median latency" + versus,
         ratio(figure(la, &LatencySummary::median), figure(lb, &LatencySummary::median)), 1.3},
        {"99th percentile latency" + versus,
         ratio(figure(la, &LatencySummary::p99), figure(lb, &LatencySummary::p99)), 2.0},
        {"announcement start after the bill line, median (ms), " + subject, announcement, 150, 1},
        {"payments missed, doubled or unknown (" + subject + ")", faults, 0, 0},
    };
}

std::string results_table(const BenchResults& results) {
    // Blank lines separate the heading, the figures table and the goals table.
    return heading(results) + "\n" + render_plain(figure_rows(results)) + "\n" +
           render_plain(goal_rows(results));
}

std::string results_markdown(const BenchResults& results) {
    // The heading goes through markdown_lines so its line breaks survive as separate lines in
    // Markdown.
    return markdown_lines(heading(results)) + "\n" + render_markdown(figure_rows(results)) + "\n" +
           render_markdown(goal_rows(results));
}

std::string plain_table(const Rows& rows) {
    return render_plain(rows);
}

std::string markdown_table(const Rows& rows) {
    return render_markdown(rows);
}

Json results_json(const BenchResults& results) {
    Json clients = Json::array();
    for (const ClientRun& run : results.clients) {
        Json latencies = Json::object();
        for (const std::string& milestone : run.milestones) {
            const auto it = run.latencies_ms.find(milestone);
            const std::vector<double> values =
                it == run.latencies_ms.end() ? std::vector<double>{} : it->second;
            latencies[milestone] = summary_json(summarize(values));
            // Every figure, in the order paid, for a closer look at the tail.
            latencies[milestone]["values_ms"] = values;
            // after_first is present only for later milestones that have paired figures.
            const std::vector<double> gaps = after_first_milestone(run, milestone);
            if (!gaps.empty()) {
                latencies[milestone]["after_first"] = summary_json(summarize(gaps));
            }
        }
        clients.push_back(Json{{"name", run.name},
                               {"latency", latencies},
                               {"cpu_ms_per_payment", optional_json(cpu_ms_per_payment(run))},
                               {"measured", run.measured},
                               {"missed", run.missed},
                               {"duplicates", run.duplicates},
                               {"unexpected", run.unexpected},
                               {"unsettled", run.unsettled}});
    }
    Json goals = Json::array();
    for (const Goal& goal : results.goals) {
        goals.push_back(Json{{"name", goal.name},
                             {"value", optional_json(goal.value)},
                             {"limit", goal.limit},
                             {"met", goal.met()}});
    }
    const RunOptions& o = results.options;
    Json start_to_qr = Json::object();
    // Iterating the map gives client names in sorted order; an empty series gets a null median.
    for (const auto& [name, times] : results.start_to_qr_ms) {
        start_to_qr[name] =
            Json{{"median_ms", times.empty() ? Json(nullptr) : Json(summarize(times).median)},
                 {"runs_ms", times}};
    }
    // ordered_json writes keys in insertion order, so the file reads in the order listed here.
    return Json{{"label", results.label},
                {"scenario", results.scenario},
                {"started_utc", results.started_utc},
                {"notes", results.notes},
                {"payments", o.payments},
                {"warmup", o.warmup},
                {"gap_ms", o.gap.count()},
                {"timeout_ms", o.timeout.count()},
                {"machine",
                 {{"cores", results.cores},
                  {"load_before", results.load_before},
                  {"load_after", results.load_after}}},
                {"clients", clients},
                {"start_to_qr", start_to_qr},
                {"goals", goals}};
}

} // namespace qinghe::bench
