// The benchmark's own bookkeeping: order statistics, goals, the amounts that tell notices apart,
// the board clients mark, and the line reader that stamps output.

#include "arrival_board.h"
#include "bench_results.h"
#include "interleaved_run.h"
#include "line_reader.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <set>
#include <unistd.h>

namespace qinghe::bench {
namespace {

// Values 1 to n; the fixed seed gives every run the same shuffled order.
std::vector<double> one_to(int n) {
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    // Order must not matter.
    std::shuffle(values.begin(), values.end(), std::mt19937(7));
    return values;
}

TEST(BenchFiguresTest, SummaryIsMedianAndNearestRankPercentile) {
    struct Case {
        const char* name;
        std::vector<double> values;
        int count;
        double median, p99, min, max;
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, 0, 0, 0},
        {"one value", {5}, 1, 5, 5, 5, 5},
        {"odd count", {3, 1, 2}, 3, 2, 3, 1, 3},
        {"even count: mean of the middle two", {4, 1, 3, 2}, 4, 2.5, 4, 1, 4},
        {"100 values: the 99th", one_to(100), 100, 50.5, 99, 1, 100},
        {"200 values: the 198th", one_to(200), 200, 100.5, 198, 1, 200},
        {"1000 values: the 990th", one_to(1000), 1000, 500.5, 990, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LatencySummary s = summarize(c.values);
        EXPECT_EQ(s.count, c.count);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.p99, c.p99);
        EXPECT_DOUBLE_EQ(s.min, c.min);
        EXPECT_DOUBLE_EQ(s.max, c.max);
    }
}

// One milestone, "arrived", holding the given latencies; the CPU goal divides cpu_seconds by
// `measured`, so 0.012 s over 3 payments gives 4 ms.
ClientRun client(const std::string& name, std::vector<double> latencies, double cpu_seconds,
                 int measured) {
    ClientRun run;
    run.name = name;
    run.milestones = {"arrived"};
    run.latencies_ms["arrived"] = std::move(latencies);
    run.cpu_seconds = cpu_seconds;
    run.measured = measured;
    return run;
}

TEST(BenchFiguresTest, GoalsCompareTheSubjectWithTheReference) {
    // Program: median 11, p99 (nearest rank of 3 values) 30; bare: median 10, p99 15.
    std::vector<ClientRun> clients = {client("program", {11, 30, 9}, 0.012, 3),
                                      client("bare", {10, 15, 5}, 0.015, 3)};
    const std::vector<Goal> goals = evaluate_goals(clients, "program", "bare");
    ASSERT_EQ(goals.size(), 4u);
    ASSERT_TRUE(goals[0].value && goals[1].value && goals[2].value && goals[3].value);
    EXPECT_DOUBLE_EQ(*goals[0].value, 1.1); // median
    EXPECT_TRUE(goals[0].met());
    EXPECT_DOUBLE_EQ(*goals[1].value, 2.0); // 99th percentile, above 1.5
    EXPECT_FALSE(goals[1].met());
    EXPECT_DOUBLE_EQ(*goals[2].value, 0.8); // CPU: 4 ms against 5 ms per payment
    EXPECT_TRUE(goals[2].met());
    // The fourth goal adds misses and duplicates over both clients; none so far.
    EXPECT_DOUBLE_EQ(*goals[3].value, 0);
    EXPECT_TRUE(goals[3].met());

    clients[1].missed = 1;
    clients[0].duplicates = 2;
    // The reference's 1 miss plus the subject's 2 duplicates gives 3, so the goal fails.
    EXPECT_DOUBLE_EQ(*evaluate_goals(clients, "program", "bare")[3].value, 3);
    EXPECT_FALSE(evaluate_goals(clients, "program", "bare")[3].met());
}

// A subject with no latencies and a negative CPU figure has no ratio to give; the missed-count
// goal is left out because it still has a value.
TEST(BenchFiguresTest, GoalsWithoutFiguresAreNotMet) {
    const std::vector<ClientRun> clients = {client("program", {}, -1, 0),
                                            client("bare", {10}, 0.01, 1)};
    for (const Goal& goal : evaluate_goals(clients, "program", "bare")) {
        if (goal.name.find("missed") == std::string::npos) {
            SCOPED_TRACE(goal.name);
            EXPECT_FALSE(goal.value.has_value());
            EXPECT_FALSE(goal.met());
        }
    }
    // A reference name that matches no client fails every goal, the missed count included.
    for (const Goal& goal : evaluate_goals(clients, "program", "nobody")) {
        SCOPED_TRACE(goal.name);
        EXPECT_FALSE(goal.met());
    }
}

TEST(BenchFiguresTest, NoticeAmountIsTheTextAfterTheAmountLabel) {
    struct Case {
        const char* content;
        const char* amount;
    };
    const Case cases[] = {
        {"&lt;des&gt;&lt;![CDATA[收款金额：￥128.50<br/>汇总：今日第1笔收款，共计￥128.50<br/>",
         "128.50"},
        {"&lt;title&gt;&lt;![CDATA[收款到账通知]]&gt;&lt;/title&gt;<br/>&lt;des&gt;&lt;![CDATA["
         "收款金额：￥12.50<br/>交易单号：4200000123",
         "12.50"},
        {"收款金额：￥1.05<br/>收款金额：￥9.99<br/>", "1.05"},
        {"微信支付收款0.01元", ""},
        {"收款金额：￥3.00 and no line break", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(notice_amount(c.content), c.amount);
    }
}

TEST(BenchFiguresTest, PaymentAmountsAreDistinctAmountsInCents) {
    // Index i is 100 + i cents: 1234 gives 1334 cents, "13.34"; 5000 indices give 5000 distinct
    // texts.
    EXPECT_EQ(payment_amount(0), "1.00");
    EXPECT_EQ(payment_amount(7), "1.07");
    EXPECT_EQ(payment_amount(99), "1.99");
    EXPECT_EQ(payment_amount(100), "2.00");
    EXPECT_EQ(payment_amount(1234), "13.34");
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(seen.insert(payment_amount(i)).second) << i;
    }
}

TEST(BenchFiguresTest, BoardKeepsTheFirstArrivalAndCountsRepeats) {
    ArrivalBoard board;
    const std::atomic<bool> interrupted{false};
    const Clock::time_point first = Clock::now();
    board.mark("1.00", "line", first);
    // The second mark comes a second later at the same milestone: the first time stays and the
    // duplicate count rises.
    board.mark("1.00", "line", first + std::chrono::seconds(1));
    board.mark_unexpected();
    // A deadline already passed still returns what is on the board.
    const auto reached = board.wait_for("1.00", {"line"}, Clock::now(), interrupted);
    ASSERT_EQ(reached.count("line"), 1u);
    EXPECT_EQ(reached.at("line"), first);
    EXPECT_EQ(board.duplicates(), 1);
    EXPECT_EQ(board.unexpected(), 1);
}

TEST(BenchFiguresTest, BoardWaitEndsWithWhatHasArrived) {
    ArrivalBoard board;
    const std::atomic<bool> interrupted{false};
    board.mark("2.00", "line", Clock::now());
    const auto deadline = Clock::now() + std::chrono::milliseconds(50);
    // Only "line" arrives, so the wait ends at the 50 ms deadline with one entry.
    const auto reached = board.wait_for("2.00", {"line", "record"}, deadline, interrupted);
    EXPECT_EQ(reached.size(), 1u);
    // An amount never marked gives an empty map.
    EXPECT_TRUE(board.wait_for("3.00", {"line"}, deadline, interrupted).empty());

    // A mark from another thread ends the wait.
    std::thread marker([&board] { board.mark("4.00", "line", Clock::now()); });
    // Whether the mark lands before or during the wait, it returns with one entry; the 30 s only
    // bounds a hang.
    const auto later = Clock::now() + std::chrono::seconds(30);
    EXPECT_EQ(board.wait_for("4.00", {"line"}, later, interrupted).size(), 1u);
    marker.join();
}

TEST(BenchFiguresTest, LineReaderSplitsWritesIntoLines) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    LineReader reader(fds[0]);
    const auto soon = [] { return Clock::now() + std::chrono::seconds(10); };
    std::string line;
    // The first write ends in the middle of the second line: the reader returns the complete line
    // and keeps the rest.
    const std::string first = "{\"event\":\"qr\"}\n{\"eve";
    ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(reader.next(line, soon()), LineReader::Status::line);
    EXPECT_EQ(line, "{\"event\":\"qr\"}");
    const Clock::time_point first_read = reader.received_at();
    // The partial line is held back, so with no more input the 20 ms wait times out.
    EXPECT_EQ(reader.next(line, Clock::now() + std::chrono::milliseconds(20)),
              LineReader::Status::timeout);

    const std::string rest = "nt\":\"message\"}\nlast without a break";
    ASSERT_EQ(write(fds[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    // Closing the write end lets the reader return the unterminated tail as a line, then report
    // ended.
    close(fds[1]);
    ASSERT_EQ(reader.next(line, soon()), LineReader::Status::line);
    EXPECT_EQ(line, "{\"event\":\"message\"}");
    EXPECT_GT(reader.received_at(), first_read); // stamped by the read that completed it
    ASSERT_EQ(reader.next(line, soon()), LineReader::Status::line);
    EXPECT_EQ(line, "last without a break");
    EXPECT_EQ(reader.next(line, soon()), LineReader::Status::ended);
    close(fds[0]);
}

} // namespace
} // namespace qinghe::bench
