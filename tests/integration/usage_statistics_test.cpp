// The usage counters on a real MariaDB server started for the test, with the server kit's
// database, table and account.

#include "http/endpoint_settings.h"
#include "stats/usage_statistics.h"
#include "support/mariadb_server.h"
#include "support/recording_server.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <mysql.h>
#include <set>
#include <thread>
#include <vector>

namespace qinghe {
namespace {

using test::MariadbServer;
using test::shared_mariadb;

// A bare host gets 3306. host:port and bracketed IPv6, with or without a port, are split apart,
// and the brackets are dropped from the host.
TEST(StatsAccountOfSettings, TakesTheHostApartWith3306AsThePortByDefault) {
    struct Case {
        const char* stats_host;
        const char* host;
        int port;
    } cases[] = {{"db.example", "db.example", 3306},
                 {"127.0.0.1:33306", "127.0.0.1", 33306},
                 {"[::1]:3307", "::1", 3307},
                 {"[::1]", "::1", 3306}};
    // Only stats_host varies between cases; user, password, database and the 5 s timeout come from
    // the defaults every time.
    EndpointSettings settings = default_endpoints();
    for (const Case& c : cases) {
        settings.stats_host = c.stats_host;
        const StatsAccount account = stats_account(settings);
        EXPECT_EQ(account.host, c.host);
        EXPECT_EQ(account.port, c.port);
        EXPECT_EQ(account.user, "qinghe");
        EXPECT_EQ(account.password, "qmbt40826");
        EXPECT_EQ(account.database, "qinghe_stats");
        EXPECT_EQ(account.timeout_seconds, 5u);
    }
}

class UsageStatistics : public testing::Test {
protected:
    void SetUp() override {
        // The counters are reset to "0" and "0", so each test starts the same whatever an earlier
        // test left in the row.
        ASSERT_TRUE(server().started()) << server().error();
        ASSERT_TRUE(server().set_counters("0", "0"));
    }
    MariadbServer& server() { return shared_mariadb(); }
};

TEST_F(UsageStatistics, AStartAddsOneToBothCountersAndShowsThem) {
    struct Case {
        const char* mm;
        const char* mm1;
        long long online;
        long long total;
        const char* after_mm;
        const char* after_mm1;
    } cases[] = {
        {"4", "120", 5, 121, "5", "121"},
        // Text that is not a count counts as 0, as the strict SQL mode would otherwise refuse.
        {"", "", 1, 1, "1", "1"},
        {"abc", "12abc", 1, 1, "1", "1"},
        {" ", "4.5", 1, 1, "1", "1"},
        // An older copy took the count below zero: that counts as nobody.
        {"-1", "7", 1, 8, "1", "8"},
        {"0", "999999999999999998", 1, 999999999999999999, "1", "999999999999999999"},
        {"1000000000000000000000000000000", "3", 1, 4, "1", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mm) + " / " + c.mm1);
        ASSERT_TRUE(server().set_counters(c.mm, c.mm1));
        const UsageResult result = record_start_usage(server().account(), "2.0");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.online, c.online);
        EXPECT_EQ(result.total, c.total);
        EXPECT_EQ(result.label, usage_label("2.0", c.online, c.total));
        EXPECT_EQ(server().counters(),
                  std::make_pair(std::string(c.after_mm), std::string(c.after_mm1)));
    }
    ASSERT_TRUE(server().set_counters("4", "120"));
    EXPECT_EQ(record_start_usage(server().account(), "2.0").label,
              "版本号：2.0‖当前在线人数：5人‖总使用次数：121人");
}

TEST_F(UsageStatistics, AnExitTakesOneOffTheOnlineCountAndNeverGoesBelowZero) {
    struct Case {
        const char* mm;
        const char* after;
    } cases[] = {{"5", "4"}, {"1", "0"}, {"0", "0"}, {"", "0"}, {"x", "0"}, {"-3", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mm);
        ASSERT_TRUE(server().set_counters(c.mm, "77"));
        const UsageResult result = record_exit_usage(server().account());
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(server().counters(), std::make_pair(std::string(c.after), std::string("77")));
    }
}

TEST_F(UsageStatistics, WithoutRowOneTheCountsStartFromZeroAndNothingIsWritten) {
    // With the table empty the start still succeeds and reports 1 and 1, but no row is inserted,
    // as the final SELECT shows.
    ASSERT_TRUE(server().execute("DELETE FROM qinghe_stats.wjjkzxrs"));
    const UsageResult start = record_start_usage(server().account(), "2.0");
    ASSERT_TRUE(start.ok) << start.error;
    EXPECT_EQ(start.online, 1);
    EXPECT_EQ(start.total, 1);
    EXPECT_EQ(start.label, "版本号：2.0‖当前在线人数：1人‖总使用次数：1人");
    EXPECT_TRUE(record_exit_usage(server().account()).ok);
    EXPECT_TRUE(server().query("SELECT * FROM qinghe_stats.wjjkzxrs").empty());
}

TEST_F(UsageStatistics, OnlyRowOneIsCountedAmongSeveral) {
    // Rows '0' and '2' sit around row '1'. Ordered by id, rows[1] is row '1', and it alone
    // changes: 3 becomes 4.
    ASSERT_TRUE(server().execute("INSERT INTO qinghe_stats.wjjkzxrs VALUES ('0', '50', '60'), "
                                 "('2', '70', '80')"));
    ASSERT_TRUE(server().set_counters("3", "9"));
    const UsageResult result = record_start_usage(server().account(), "2.0");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.online, 4);
    EXPECT_EQ(result.total, 10);
    const auto rows = server().query("SELECT id, mm, mm1 FROM qinghe_stats.wjjkzxrs ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "50");
    EXPECT_EQ(rows[1][1], "4");
    EXPECT_EQ(rows[2][1], "70");
    // The extra rows are removed so later tests, including the rights check that expects one row,
    // see the table as usual.
    ASSERT_TRUE(server().execute("DELETE FROM qinghe_stats.wjjkzxrs WHERE id <> '1'"));
}

TEST_F(UsageStatistics, TheVersionTextGoesIntoTheLabelOnly) {
    // The version holds a quote and SQL text. Counters of 1 and 1 show it was never run as part of
    // a statement.
    const Text version = "2.0'; UPDATE wjjkzxrs SET mm='99";
    const UsageResult result = record_start_usage(server().account(), version);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.label, usage_label(version, 1, 1));
    EXPECT_EQ(server().counters(), std::make_pair(std::string("1"), std::string("1")));
}

TEST_F(UsageStatistics, CopiesStartingAtTheSameMomentAreAllCounted) {
    constexpr int copies = 4;
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        // The latch lets all four threads through together, so their statements reach the server
        // at the same moment.
        std::latch ready(copies);
        std::vector<UsageResult> results(copies);
        std::vector<std::thread> threads;
        for (int i = 0; i < copies; ++i) {
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                results[i] = record_start_usage(server().account(), "2.0");
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Each copy read back its own count: no two saw the same number.
        std::set<long long> seen;
        for (const UsageResult& result : results) {
            ASSERT_TRUE(result.ok) << result.error;
            seen.insert(result.online);
        }
        // Four distinct online values mean no increment was lost to a race.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(copies));
        const long long expected = (round + 1) * copies;
        // Counters start at 0 and 0, so after round r both hold (r+1)*4; in round 2 that is 12.
        EXPECT_EQ(*seen.rbegin(), expected);
        EXPECT_EQ(server().counters(),
                  std::make_pair(std::to_string(expected), std::to_string(expected)));
    }
    // And as many exits bring the online count back to zero, the total staying.
    for (int round = 0; round < rounds; ++round) {
        std::latch ready(copies);
        std::vector<std::thread> threads;
        for (int i = 0; i < copies; ++i) {
            threads.emplace_back([&] {
                ready.arrive_and_wait();
                EXPECT_TRUE(record_exit_usage(server().account()).ok);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // Twenty exits bring mm from 20 back to "0", while mm1 keeps all twenty starts.
    EXPECT_EQ(server().counters(),
              std::make_pair(std::string("0"), std::to_string(copies * rounds)));
}

/// Runs `count` on a thread and waits for it at most `limit_s` seconds: a call that hangs fails
/// the test instead of stopping it.
bool finishes_within(const std::function<UsageResult()>& count, int limit_s, UsageResult& out) {
    // The shared state is held by shared_ptrs copied into the detached thread. If the wait gives
    // up, the thread can still finish and write to them after this function returns.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    auto result = std::make_shared<UsageResult>();
    std::thread([=] {
        UsageResult r = count();
        const std::lock_guard lock(state->first);
        *result = std::move(r);
        *done = true;
        state->second.notify_all();
    }).detach();
    std::unique_lock lock(state->first);
    // The predicate covers a thread that finished before the wait began, and spurious wake-ups.
    const bool finished =
        state->second.wait_for(lock, std::chrono::seconds(limit_s), [&] { return *done; });
    if (finished) {
        // out is written only on success; after a time-out it is left as the caller had it.
        out = *result;
    }
    return finished;
}

TEST(UsageStatisticsFailures, ServersThatCannotBeReachedOrNeverAnswerAreFailures) {
    // A port nothing listens on, a server that accepts and never says a word, and the wrong
    // password on a real server.
    test::RecordingServer silent([](const test::RecordedRequest&) { return test::black_hole(); });
    int closed_port = 0;
    {
        // The server is destroyed at the end of this block, leaving its port with nothing
        // listening.
        test::RecordingServer gone([](const test::RecordedRequest&) { return test::hang_up(); });
        closed_port = gone.port();
    }
    StatsAccount closed = shared_mariadb().account();
    closed.port = closed_port;
    StatsAccount black_hole = shared_mariadb().account();
    black_hole.port = silent.port();
    // A 1 s timeout lets the silent server's failure come well inside the 20 s bound.
    black_hole.timeout_seconds = 1;
    StatsAccount wrong_password = shared_mariadb().account();
    wrong_password.password = "qmbt40827";
    struct Case {
        const char* name;
        StatsAccount account;
    } cases[] = {{"closed", closed}, {"black hole", black_hole}, {"password", wrong_password}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool start : {true, false}) {
            UsageResult result;
            ASSERT_TRUE(finishes_within(
                [account = c.account, start] {
                    return start ? record_start_usage(account, "2.0") : record_exit_usage(account);
                },
                20, result));
            EXPECT_FALSE(result.ok);
            // In all three cases no counter was read, so there is no label and reached stays
            // false.
            EXPECT_FALSE(result.reached);
            EXPECT_TRUE(result.label.empty());
            EXPECT_NE(result.error.find("connect"), std::string::npos) << result.error;
            // The error must not contain the leading characters that the right and wrong passwords
            // share.
            EXPECT_EQ(result.error.find("qmbt4082"), std::string::npos) << result.error;
        }
    }
}

TEST(UsageStatisticsFailures, AStatementTheServerHoldsUpIsGivenUpAndCountsNothing) {
    MariadbServer& server = shared_mariadb();
    ASSERT_TRUE(server.started()) << server.error();
    ASSERT_TRUE(server.set_counters("4", "120"));
    // Another copy holds row '1' in a transaction that does not end: the server keeps the
    // statement waiting for the lock far longer than the client waits for an answer.
    StatsAccount account = server.account();
    MYSQL* holder = mysql_init(nullptr);
    ASSERT_NE(mysql_real_connect(holder, account.host.c_str(), account.user.c_str(),
                                 account.password.c_str(), account.database.c_str(),
                                 static_cast<unsigned>(account.port), nullptr, 0),
              nullptr)
        << mysql_error(holder);
    // The open transaction's UPDATE holds a lock on row '1' until the ROLLBACK below. Counting
    // statements on that row wait for it.
    ASSERT_EQ(mysql_query(holder, "START TRANSACTION"), 0);
    ASSERT_EQ(mysql_query(holder, "UPDATE wjjkzxrs SET mm = mm WHERE id = '1'"), 0);
    // The client gives up after 1 s, long before the server would end the lock wait.
    account.timeout_seconds = 1;
    for (const bool start : {true, false}) {
        UsageResult result;
        ASSERT_TRUE(finishes_within(
            [account, start] {
                return start ? record_start_usage(account, "2.0") : record_exit_usage(account);
            },
            20, result));
        EXPECT_FALSE(result.ok);
        // Reached but not counted: the program runs on, showing 1 and 1.
        EXPECT_TRUE(result.reached);
        // A start that reached the server but could not count still yields the label for 1 and 1;
        // an exit yields no label.
        EXPECT_EQ(result.label, start ? usage_label("2.0", 1, 1) : Text());
        EXPECT_NE(result.error.find("statement"), std::string::npos) << result.error;
    }
    mysql_query(holder, "ROLLBACK");
    mysql_close(holder);
    // The abandoned statements were rolled back with their connections.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.counters(), std::make_pair(std::string("4"), std::string("120")));
}

TEST(UsageStatisticsKit, TheAccountMayOnlyReadAndChangeTheCounters) {
    MariadbServer& server = shared_mariadb();
    ASSERT_TRUE(server.started()) << server.error();
    // The second table exists only so the account can be shown to have no rights on it; IF NOT
    // EXISTS lets the test run again on the same server.
    ASSERT_TRUE(server.execute("CREATE TABLE IF NOT EXISTS qinghe_stats.other (id INT)"));
    const StatsAccount account = server.account();
    MYSQL* mysql = mysql_init(nullptr);
    ASSERT_NE(mysql_real_connect(mysql, account.host.c_str(), account.user.c_str(),
                                 account.password.c_str(), account.database.c_str(),
                                 static_cast<unsigned>(account.port), nullptr, 0),
              nullptr)
        << mysql_error(mysql);
    struct Case {
        std::string statement;
        bool allowed;
    } cases[] = {
        {"SELECT mm FROM wjjkzxrs", true},
        {"UPDATE wjjkzxrs SET mm1 = mm1 WHERE id = '1'", true},
        {"INSERT INTO wjjkzxrs VALUES ('9', '0', '0')", false},
        {"DELETE FROM wjjkzxrs", false},
        {"ALTER TABLE wjjkzxrs ADD COLUMN x INT", false},
        {"DROP TABLE wjjkzxrs", false},
        {"SELECT * FROM other", false},
        {"INSERT INTO other VALUES (1)", false},
        {"SELECT user FROM mysql.user", false},
        {"CREATE TABLE mine (id INT)", false},
        {"GRANT SELECT ON qinghe_stats.wjjkzxrs TO 'qinghe'@'%'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const bool ran = mysql_query(mysql, c.statement.c_str()) == 0;
        // Any result set is stored and freed so the next query on this connection does not fail
        // because an earlier result was never read.
        if (MYSQL_RES* result = mysql_store_result(mysql)) {
            mysql_free_result(result);
        }
        EXPECT_EQ(ran, c.allowed) << mysql_error(mysql);
    }
    mysql_close(mysql);
    // The one row remaining shows the refused INSERT and DELETE changed nothing.
    EXPECT_EQ(server.query("SELECT COUNT(*) FROM qinghe_stats.wjjkzxrs")[0][0], "1");
}

} // namespace
} // namespace qinghe
