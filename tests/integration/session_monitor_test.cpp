// The session monitor against the local stand-in for the WeChat servers, with the stand-in
// misbehaving on purpose: what the monitor reports, how often it asks, and that every notice
// still arrives exactly once.

#include "session_support.h"
#include "support/sim_process.h"
#include "util/codec.h"
#include "wechat/session_monitor.h"

#include <future>
#include <gtest/gtest.h>
#include <set>

namespace qinghe {
namespace {

using Json = nlohmann::json;
using test::RecordingMonitorPort;
using test::SimProcess;

class SessionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.started());
        session_ = std::make_unique<WebSession>(sim_.endpoint_settings());
        ASSERT_NO_FATAL_FAILURE(test::take_login_ticket(sim_, *session_));
    }
    void TearDown() override {
        stop_.request_stop();
        if (running_.valid()) {
            running_.wait();
        }
    }

    void start_monitor() {
        running_ = std::async(std::launch::async, [this] {
            SessionMonitor monitor(*session_, port_, stop_);
            return monitor.run();
        });
    }
    /// How monitoring ended (after stopping it if it still runs).
    MonitorEnd end() {
        if (running_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            stop_.request_stop();
        }
        return running_.get();
    }
    std::uint64_t log_size() { return sim_.requests().size(); }

    SimProcess sim_;
    std::unique_ptr<WebSession> session_;
    RecordingMonitorPort port_;
    StopSignal stop_;
    std::future<MonitorEnd> running_;
};

TEST_F(SessionMonitorTest, AnInitThatFailsIsTriedAgainAndOnlyAGoodOneLogsIn) {
    ASSERT_TRUE(sim_.fault(
        {{"role", "primary_web_host"}, {"garbage", true}, {"path", "webwxinit"}, {"count", 2}}));
    start_monitor();
    ASSERT_TRUE(port_.wait_for("logged in 青禾小店"));
    const std::vector<Text> events = port_.events();
    EXPECT_EQ(events, (std::vector<Text>{"connection lost reply is not JSON 1",
                                         "connection retrying reply is not JSON 2",
                                         "connection restored", "logged in 青禾小店"}));
    EXPECT_EQ(sim_.count_requests("webwxinit"), 3);
    EXPECT_FALSE(session_->sync_key.empty());

    // Watching goes on with the key of the init that worked.
    ASSERT_FALSE(sim_.pay("0.10").empty());
    ASSERT_TRUE(port_.wait_for_amounts(1));
    EXPECT_EQ(port_.amounts(), std::vector<Text>{"0.10"});
}

TEST_F(SessionMonitorTest, AnInitAnsweredWithTheSessionsEndIsADrop) {
    ASSERT_TRUE(sim_.drop());
    start_monitor();
    EXPECT_EQ(end(), MonitorEnd::dropped);
    EXPECT_TRUE(port_.events().empty()); // no login announced, no connection trouble
    EXPECT_EQ(sim_.count_requests("webwxinit", "1101"), 1);
}

TEST_F(SessionMonitorTest, AStopWhileTheInitFailsEndsWithoutALogin) {
    ASSERT_TRUE(sim_.fault({{"role", "primary_web_host"}, {"status", 503}, {"path", "webwxinit"}}));
    start_monitor();
    ASSERT_TRUE(port_.wait_for("connection lost HTTP 503 1"));
    stop_.request_stop();
    EXPECT_EQ(end(), MonitorEnd::stopped);
    for (const Text& event : port_.events()) {
        EXPECT_TRUE(starts_with(event, "connection ")) << event;
    }
}

TEST_F(SessionMonitorTest, APushHostThatMisbehavesAtOnceIsAskedWithGrowingPauses) {
    start_monitor();
    ASSERT_TRUE(port_.wait_for("logged in 青禾小店"));
    struct Case {
        Json fault;
        Text reason;
    } cases[] = {
        {{{"role", "primary_push_host"}, {"status", 500}}, "HTTP 500"},
        {{{"role", "primary_push_host"}, {"garbage", true}}, "no retcode in the reply"},
    };
    for (const Case& c : cases) {
        const std::uint64_t since = log_size();
        ASSERT_TRUE(sim_.fault(c.fault));
        ASSERT_TRUE(port_.wait_for("connection retrying " + c.reason + " 2")) << c.reason;
        // About 3.5 s of faults: checks at 0 s, 1 s and 3 s. A loop that does not pause makes
        // hundreds in that time.
        stop_.wait_for(std::chrono::milliseconds(2500));
        EXPECT_LE(sim_.count_requests("synccheck", "fault", since), 4) << c.reason;
        EXPECT_GE(sim_.count_requests("synccheck", "fault", since), 2) << c.reason;

        ASSERT_TRUE(sim_.clear_faults());
        const std::size_t seen = port_.amounts().size();
        ASSERT_FALSE(sim_.pay("1.0" + std::to_string(seen)).empty());
        ASSERT_TRUE(port_.wait_for_amounts(seen + 1)) << c.reason;
    }
    const std::vector<Text> events = port_.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "connection restored"), 2);
    EXPECT_EQ(port_.amounts(), (std::vector<Text>{"1.00", "1.01"}));
}

TEST_F(SessionMonitorTest, ASyncThatFailsWhileMessagesWaitIsAskedWithGrowingPauses) {
    start_monitor();
    ASSERT_TRUE(port_.wait_for("logged in 青禾小店"));
    const std::uint64_t since = log_size();
    // The check keeps saying that a message waits; the sync hands it out without a key.
    ASSERT_TRUE(
        sim_.fault({{"role", "primary_web_host"}, {"no_sync_key", true}, {"path", "webwxsync"}}));
    ASSERT_FALSE(sim_.pay("7.77").empty());
    ASSERT_TRUE(port_.wait_for("connection retrying no sync key in the reply 2"));
    stop_.wait_for(std::chrono::milliseconds(2500));
    EXPECT_LE(sim_.count_requests("webwxsync", "fault", since), 4);
    EXPECT_TRUE(port_.amounts().empty()); // handed out without a key: not taken

    ASSERT_TRUE(sim_.clear_faults());
    ASSERT_TRUE(port_.wait_for("connection restored"));
    ASSERT_TRUE(port_.wait_for_amounts(1));
    ASSERT_FALSE(sim_.pay("8.88").empty());
    ASSERT_TRUE(port_.wait_for_amounts(2));
    EXPECT_EQ(port_.amounts(), (std::vector<Text>{"7.77", "8.88"})); // each exactly once
}

TEST_F(SessionMonitorTest, EveryNoticeSentDuringWatchingArrivesExactlyOnce) {
    start_monitor();
    ASSERT_TRUE(port_.wait_for("logged in 青禾小店"));

    // Notices arrive in bursts from three payers while syncs are under way.
    constexpr int per_payer = 20;
    std::vector<std::future<void>> payers;
    for (int payer = 0; payer < 3; ++payer) {
        payers.push_back(std::async(std::launch::async, [&, payer] {
            for (int i = 1; i <= per_payer; ++i) {
                sim_.pay(std::to_string(payer) + "." + (i < 10 ? "0" : "") + std::to_string(i));
            }
        }));
    }
    for (auto& payer : payers) {
        payer.get();
    }
    ASSERT_TRUE(port_.wait_for_amounts(3 * per_payer));
    // A notice delivered twice would arrive after the last one; give it the time of a check.
    stop_.wait_for(std::chrono::milliseconds(1500));
    stop_.request_stop();
    EXPECT_EQ(end(), MonitorEnd::stopped);

    const std::vector<Text> amounts = port_.amounts();
    std::set<Text> distinct(amounts.begin(), amounts.end());
    EXPECT_EQ(amounts.size(), 3u * per_payer); // none missed, none twice
    EXPECT_EQ(distinct.size(), 3u * per_payer);
    EXPECT_EQ(distinct.count("2.20"), 1u);
}

TEST_F(SessionMonitorTest, TheServerEndingTheSessionEndsMonitoringAsADrop) {
    start_monitor();
    ASSERT_TRUE(port_.wait_for("logged in 青禾小店"));
    ASSERT_TRUE(sim_.drop());
    EXPECT_EQ(end(), MonitorEnd::dropped);
}

} // namespace
} // namespace qinghe
