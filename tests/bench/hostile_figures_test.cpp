// The figures of the misbehaving-server runs: what the connection events say about recovery,
// and which thresholds each result holds.

#include "hostile_results.h"

#include <gtest/gtest.h>

namespace qinghe::bench {
namespace {

// The fields go in this order: time in seconds, state, reason, then the pause announced before the
// next try.
ConnectionEvent lost(double at, const std::string& reason, int pause) {
    return {at, "lost", reason, pause};
}
ConnectionEvent retrying(double at, const std::string& reason, int pause) {
    return {at, "retrying", reason, pause};
}
ConnectionEvent restored(double at) {
    return {at, "restored", "", 0};
}

// The push host answering 500 for 25 s: tries at 0, 1, 3, 7 and 15 s, restored at 31 s.
StretchResult failing_stretch() {
    // The stretch lasts 25 s, so the restoration at 31.2 s gives a recovery of 6.2 s against the
    // last pause of 16 s; 5 requests over 25 s give 12 a minute.
    StretchResult r;
    r.name = "push-500";
    r.unusable = true;
    r.stretch_s = 25;
    r.cpu_s = 0.05;
    r.requests = 5;
    r.peak_rss_kib = 12 * 1024;
    r.events = {lost(0.1, "HTTP 500", 1),       retrying(1.1, "HTTP 500", 2),
                retrying(3.1, "HTTP 500", 4),   retrying(7.1, "HTTP 500", 8),
                retrying(15.1, "HTTP 500", 16), restored(31.2)};
    r.next_item_after_s = 6.3;
    r.next_item_count = 1;
    return r;
}

// Consecutive failures with the same reason fold into one entry, with their pauses joined by
// slashes. A new reason or a restoration starts a new comma-separated entry.
TEST(HostileFigures, EventsReadAsTheFailuresAndTheirGrowingPauses) {
    struct Case {
        const char* name;
        std::vector<ConnectionEvent> events;
        const char* summary;
    } cases[] = {
        {"nothing", {}, "none"},
        {"one failure, pause doubling", failing_stretch().events,
         "lost HTTP 500: 1/2/4/8/16 s, restored"},
        {"the reason changes",
         {lost(1, "cannot connect", 1), retrying(2, "timed out", 2), retrying(4, "timed out", 4)},
         "lost cannot connect: 1 s, retrying timed out: 2/4 s"},
        {"lost twice",
         {lost(1, "HTTP 500", 1), restored(2), lost(3, "HTTP 500", 1), restored(4)},
         "lost HTTP 500: 1 s, restored, lost HTTP 500: 1 s, restored"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(events_summary(c.events), c.summary) << c.name;
    }
}

// Each case gives three figures. The recovery is the restoration time minus the 25 s stretch, or
// the next notice's delay when nothing failed. The due pause is the last failure's pause plus any
// held time, or the poll floor when nothing failed. The third is the first lost time.
TEST(HostileFigures, RecoveryRunsFromTheServerBehavingToTheRestorationAfterTheLastFailure) {
    const Thresholds thresholds;
    struct Case {
        const char* name;
        std::vector<ConnectionEvent> events;
        std::optional<double> next_item_after_s;
        std::optional<double> recovery, due, first_lost;
        double held_after_s = 0;
    } cases[] = {
        {"restored in the pause of 16 s", failing_stretch().events, 6.3, 31.2 - 25, 16, 0.1},
        {"no failure: the next notice, against the poll floor", {}, 0.8, 0.8, 1, std::nullopt},
        {"never restored", {lost(2, "timed out", 1)}, 0.5, std::nullopt, 1, 2},
        {"an earlier restoration does not count",
         {lost(1, "HTTP 500", 1), restored(2), lost(20, "HTTP 500", 1), retrying(21, "HTTP 500", 2),
          restored(26.5)},
         2,
         1.5,
         2,
         1},
        // A request sent into a dead path just before the server behaved ends at its limit.
        {"a request held past the fault",
         {lost(60.1, "timed out", 1), retrying(121.1, "timed out", 2), restored(123.2)},
         58.2,
         123.2 - 25,
         62,
         60.1,
         60},
    };
    // Only the events, the next notice's delay and the held time vary, so stretch_s stays 25. In
    // the held case the last retry announces 2 s plus 60 s held, so 62 s are due.
    for (const Case& c : cases) {
        StretchResult r = failing_stretch();
        r.events = c.events;
        r.next_item_after_s = c.next_item_after_s;
        r.held_after_s = c.held_after_s;
        ASSERT_EQ(recovery_s(r).has_value(), c.recovery.has_value()) << c.name;
        if (c.recovery) {
            EXPECT_NEAR(*recovery_s(r), *c.recovery, 1e-9) << c.name;
        }
        EXPECT_EQ(due_pause_s(r, thresholds), c.due) << c.name;
        EXPECT_EQ(first_lost_s(r), c.first_lost) << c.name;
    }
}

TEST(HostileFigures, RatesArePerCoreAndPerMinuteOverTheStretch) {
    // 0.05 s of CPU over 25 s is 0.2 % of a core, and a 12 MiB peak over a 10 MiB baseline is 2
    // MiB.
    StretchResult r = failing_stretch();
    EXPECT_DOUBLE_EQ(*cpu_percent(r), 0.2);
    EXPECT_DOUBLE_EQ(*requests_per_minute(r), 12);
    EXPECT_DOUBLE_EQ(*rss_above_mib(r, 10 * 1024.0), 2);
    r.requests.reset(); // nothing listened
    EXPECT_FALSE(requests_per_minute(r));
    EXPECT_FALSE(rss_above_mib(r, std::nullopt));
}

// The names of the checks that fail.
std::vector<std::string> failing(const std::vector<Check>& checks) {
    // Keeps the order of the checks, so each expected list must follow the order in which
    // stretch_checks and exit_checks return them.
    std::vector<std::string> names;
    for (const Check& check : checks) {
        if (!check.holds) {
            names.push_back(check.name);
        }
    }
    return names;
}

// Each case changes one thing in the passing stretch and expects exactly the named checks to fail,
// against a 10 MiB baseline.
TEST(HostileFigures, EachThresholdCatchesItsOwnBreach) {
    using Change = void (*)(StretchResult&);
    struct Case {
        const char* name;
        Change change;
        std::vector<std::string> failing;
    } cases[] = {
        {"all within", [](StretchResult&) {}, {}},
        {"6 % of a core", [](StretchResult& r) { r.cpu_s = 1.5; }, {"CPU"}},
        {"CPU not measured", [](StretchResult& r) { r.cpu_s.reset(); }, {"CPU"}},
        {"31 MiB above the baseline",
         [](StretchResult& r) { r.peak_rss_kib = 41 * 1024; },
         {"memory"}},
        {"silent",
         [](StretchResult& r) {
             // With no events, the recovery falls back to the next notice at 0.5 s, which passes.
             // Only told fails, because the unusable replies were never reported.
             r.events.clear();
             r.next_item_after_s = 0.5;
         },
         {"told"}},
        {"told only after the server behaved",
         [](StretchResult& r) {
             // A loss at 26 s comes after the 25 s stretch, so told fails. The recovery of 27 − 25
             // = 2 s still passes against that loss's 1 s pause plus the margin.
             r.events = {lost(26, "timed out", 1), restored(27)};
         },
         {"told"}},
        {"usable replies reported as a failure",
         [](StretchResult& r) {
             // A failure reported while replies were usable breaks told. The recovery of 4 − 25 s
             // is negative and passes.
             r.unusable = false;
             r.events = {lost(3, "HTTP 500", 1), restored(4)};
             r.next_item_after_s = 0.5;
         },
         {"told"}},
        {"usable replies, nothing reported",
         [](StretchResult& r) {
             r.unusable = false;
             r.events.clear();
             r.next_item_after_s = 0.5;
         },
         {}},
        {"restored a second after the pause and more",
         [](StretchResult& r) { r.events.back().at_s = 25 + 16 + 1.2; },
         {"recovery"}},
        {"next notice slower than the floor",
         [](StretchResult& r) {
             // Without failures, the next notice's 2.5 s delay is compared with the poll floor
             // plus the margin, and it is too slow.
             r.unusable = false;
             r.events.clear();
             r.next_item_after_s = 2.5;
         },
         {"recovery"}},
        {"restored within a held request's limit and the pause",
         [](StretchResult& r) {
             // A held request adds 60 s to the 16 s pause, so 76 s are due. Restoring at 101.5 s
             // gives 76.5 s, which is within the margin.
             r.held_after_s = 60;
             r.events.back().at_s = 25 + 16 + 60.5;
         },
         {}},
        {"restored later than a held request's limit and the pause",
         [](StretchResult& r) {
             // Restoring at 102.2 s gives a recovery of 77.2 s, 1.2 s past the 76 s due, which
             // breaks recovery.
             r.held_after_s = 60;
             r.events.back().at_s = 25 + 16 + 61.2;
         },
         {"recovery"}},
        {"notice twice", [](StretchResult& r) { r.next_item_count = 2; }, {"once"}},
        {"notice missing",
         [](StretchResult& r) {
             // A missing notice counts 0 and fails once. Recovery is unaffected, because failures
             // exist and the restoration is used instead.
             r.next_item_count = 0;
             r.next_item_after_s.reset();
         },
         {"once"}},
    };
    for (const Case& c : cases) {
        StretchResult r = failing_stretch();
        c.change(r);
        EXPECT_EQ(failing(stretch_checks(r, 10 * 1024.0, Thresholds{})), c.failing) << c.name;
    }
    // Without a baseline the memory cannot be judged, so it does not pass.
    EXPECT_EQ(failing(stretch_checks(failing_stretch(), std::nullopt, Thresholds{})),
              std::vector<std::string>{"memory"});
}

TEST(HostileFigures, AnExitHoldsWhenItEndsInTimeWithTheStatusAndOutputDue) {
    // Ends after 5.02 s of a 6 s limit, with status 0, logged_out printed and 0.01 s of CPU, about
    // 0.2 % of a core.
    const auto held_logout = [] {
        ExitResult r;
        r.exit_s = r.span_s = 5.02;
        r.limit_s = 6;
        r.status = 0;
        r.logged_out_printed = true;
        r.cpu_s = 0.01;
        return r;
    };
    using Change = void (*)(ExitResult&);
    struct Case {
        const char* name;
        Change change;
        std::vector<std::string> failing;
    } cases[] = {
        {"within 6 s", [](ExitResult&) {}, {}},
        {"too late", [](ExitResult& r) { r.exit_s = r.span_s = 6.5; }, {"exit"}},
        {"never ended",
         [](ExitResult& r) {
             // With no exit time and no status, both of those checks fail, while CPU still holds
             // at 0.01 s over 5.02 s.
             r.exit_s.reset();
             r.status.reset();
         },
         {"exit", "status"}},
        {"killed by the signal", [](ExitResult& r) { r.status = -1; }, {"status"}},
        {"no logged_out", [](ExitResult& r) { r.logged_out_printed = false; }, {"logged_out"}},
        {"busy while it waits", [](ExitResult& r) { r.cpu_s = 1; }, {"CPU"}},
    };
    for (const Case& c : cases) {
        // In the busy case, 1 s of CPU over 5.02 s is about 20 % of a core, which breaks CPU.
        ExitResult r = held_logout();
        c.change(r);
        EXPECT_EQ(failing(exit_checks(r, Thresholds{})), c.failing) << c.name;
    }
}

TEST(HostileFigures, TheReportSaysWhichThresholdBroke) {
    // One stretch within every threshold makes the whole report hold. A second stretch with 2.5 s
    // of CPU over 25 s (10 %) breaks only its own CPU check.
    HostileReport report;
    report.baseline_rss_kib = 10 * 1024;
    report.stretches.push_back(failing_stretch());
    EXPECT_TRUE(all_hold(report));
    EXPECT_TRUE(hostile_json(report)["all_hold"].get<bool>());

    StretchResult busy = failing_stretch();
    busy.name = "push-busy";
    busy.cpu_s = 2.5;
    report.stretches.push_back(busy);
    EXPECT_FALSE(all_hold(report));
    const std::string table = hostile_table(report);
    EXPECT_NE(table.find("NO: CPU"), std::string::npos) << table;
    EXPECT_NE(table.find("lost HTTP 500: 1/2/4/8/16 s, restored"), std::string::npos);
    const auto json = hostile_json(report);
    EXPECT_FALSE(json["all_hold"].get<bool>());
    EXPECT_FALSE(json["stretches"][1]["checks"]["CPU"].get<bool>());
    EXPECT_DOUBLE_EQ(json["stretches"][1]["cpu_percent"].get<double>(), 10);
}

} // namespace
} // namespace qinghe::bench
