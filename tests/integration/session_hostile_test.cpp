// The working session when a host misbehaves: a misbehaving server stands in front of the
// simulator's push host, passing requests on until it is told to answer one badly (a huge
// reply, a flood of cookies, a hang-up, error pages, "nothing new" at once). The session must
// live on without asking in a tight loop: the next notice still arrives, exactly once. Last, a
// server of its own plays an account whose messages never stop coming.

#include "session_support.h"
#include "support/faulty_host.h"
#include "support/recording_server.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "wechat/session_monitor.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <set>

namespace qinghe {
namespace {

using test::FaultyHost;
using test::RecordedRequest;
using test::ScriptedReply;
using test::SimProcess;

// A logged-in session whose push host is a faulty stand-in for the simulator's, watched by a
// monitor on its own thread.
class HostilePushHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.started());
        push_ = std::make_unique<FaultyHost>(sim_, "primary_push_host");
        EndpointSettings endpoints = sim_.endpoint_settings();
        endpoints.primary_push_host = push_->host();
        endpoints.ca_file = dir_.file("bundle.pem"); // the simulator's authority and its own
        ASSERT_TRUE(test::write_ca_bundle({sim_.ca_file(), push_->ca_file()}, endpoints.ca_file));

        session_ = std::make_unique<WebSession>(endpoints);
        ASSERT_NO_FATAL_FAILURE(test::take_login_ticket(sim_, *session_));
        ASSERT_EQ(session_->push_host, push_->host());

        monitoring_ = std::async(std::launch::async, [this] {
            SessionMonitor monitor(*session_, port_, stop_);
            return monitor.run();
        });
        ASSERT_TRUE(port_.wait_for("logged in 青禾小店"));
    }
    void TearDown() override {
        stop_.request_stop();
        if (monitoring_.valid()) {
            EXPECT_EQ(monitoring_.get(), MonitorEnd::stopped);
        }
    }

    /// Plays `fault` on the next `count` sync checks, then pays `amount` and waits for its
    /// notice; whether it came.
    bool notice_arrives_after(FaultyHost::Fault fault, int count, const Text& amount) {
        push_->misbehave(std::move(fault), count);
        const std::size_t before = port_.amounts().size();
        return push_->faults_played() && !sim_.pay(amount).empty() &&
               port_.wait_for_amounts(before + 1) && port_.amounts().back() == amount;
    }

    SimProcess sim_;
    test::TempDir dir_;
    std::unique_ptr<FaultyHost> push_;
    std::unique_ptr<WebSession> session_;
    test::RecordingMonitorPort port_;
    StopSignal stop_;
    std::future<MonitorEnd> monitoring_;
};

const std::string check_reply = "window.synccheck={retcode:\"0\",selector:\"0\"}";

TEST_F(HostilePushHost, TheSessionOutlivesEveryWayThePushHostMisbehaves) {
    struct Case {
        const char* what;
        FaultyHost::Fault fault;
        int count;
    } cases[] = {
        {"error pages at once",
         [](const RecordedRequest&) {
             return test::make_reply("HTTP/1.1 500 Internal Server Error", {}, "oops");
         },
         2},
        {"a reply of 16 MB that looks like a good one",
         [](const RecordedRequest&) {
             return test::huge_reply("HTTP/1.1 200 OK", {"Content-Type: text/javascript"},
                                     16ull << 20, test::repeating("retcode:\"0\","));
         },
         1},
        {"a head of twenty thousand cookies",
         [](const RecordedRequest&) { return test::header_flood(20000, check_reply); }, 1},
        {"a hang-up", [](const RecordedRequest&) { return test::hang_up(); }, 2},
    };
    int paid = 0;
    for (const Case& c : cases) {
        const Text amount = "5.0" + std::to_string(paid++);
        ASSERT_TRUE(notice_arrives_after(c.fault, c.count, amount)) << c.what;
    }
    EXPECT_EQ(port_.amounts(), (std::vector<Text>{"5.00", "5.01", "5.02", "5.03"}));
    EXPECT_TRUE(port_.saw("connection lost HTTP 500 1"));
    EXPECT_TRUE(port_.saw("connection lost reply too large 1"));
    EXPECT_TRUE(port_.saw("connection restored"));
}

// A flood small enough for the transport to take ends in the cookie text, whose bounds keep it
// from swelling every later request until the servers refuse them (the session would then send
// 10 000 cookies with every request and the notice would never come).
TEST_F(HostilePushHost, ACookieFloodItTakesStaysOutOfTheSession) {
    ASSERT_TRUE(notice_arrives_after(
        [](const RecordedRequest&) { return test::header_flood(10000, check_reply); }, 1, "6.00"));
    EXPECT_LT(session_->cookie.size(), 16u * 1024);
    ASSERT_FALSE(sim_.pay("6.01").empty());
    ASSERT_TRUE(port_.wait_for_amounts(2));
    EXPECT_EQ(port_.amounts(), (std::vector<Text>{"6.00", "6.01"}));
}

TEST_F(HostilePushHost, AnsweringNothingNewAtOnceGetsAboutOneCheckASecond) {
    struct Case {
        const char* what;
        std::string reply;
        /// Whether the check says messages wait, so that every check is followed by a sync.
        bool syncs;
    } cases[] = {
        {"selector 0 at once", check_reply, false},
        {"selector 2 at once, each sync good and empty",
         "window.synccheck={retcode:\"0\",selector:\"2\"}", true},
    };
    int paid = 0;
    for (const Case& c : cases) {
        const std::size_t checks_before = push_->requests();
        const std::uint64_t log_before = sim_.requests().size();
        push_->misbehave(
            [&](const RecordedRequest&) {
                return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: text/javascript"},
                                        c.reply);
            },
            FaultyHost::every);
        // About 3 s: checks a second apart once the check the simulator holds has ended (within
        // a second). A loop that asks again at once makes hundreds in that time.
        stop_.wait_for(std::chrono::milliseconds(3000));
        const std::size_t checks = push_->requests() - checks_before;
        const int syncs = sim_.count_requests("webwxsync", "", log_before);
        EXPECT_GE(checks, 2u) << c.what;
        EXPECT_LE(checks, 4u) << c.what;
        if (c.syncs) {
            EXPECT_GE(syncs, 2) << c.what;
            EXPECT_LE(syncs, 4) << c.what;
        } else {
            EXPECT_EQ(syncs, 0) << c.what;
            push_->behave(); // a check that never says messages wait would keep them away
        }

        // A burst of notices still arrives, each once: the checks that bring messages are not
        // held back by the floor.
        const std::size_t before = port_.amounts().size();
        for (int i = 0; i < 10; ++i) {
            ASSERT_FALSE(sim_.pay(std::to_string(3 + paid) + ".0" + std::to_string(i)).empty());
        }
        ASSERT_TRUE(port_.wait_for_amounts(before + 10)) << c.what;
        ++paid;
        push_->behave();
    }
    stop_.wait_for(std::chrono::milliseconds(1500)); // time for a notice delivered twice
    const std::vector<Text> amounts = port_.amounts();
    EXPECT_EQ(amounts.size(), 20u);
    EXPECT_EQ(std::set<Text>(amounts.begin(), amounts.end()).size(), 20u);
    for (const Text& event : port_.events()) {
        EXPECT_FALSE(starts_with(event, "connection ")) << event; // every reply was a good one
    }
}

// A busy account: every check says messages wait, and every sync brings one more message.
TEST(BusyAccount, MessagesThatKeepComingAreFetchedWithoutPauses) {
    std::atomic<int> syncs{0};
    test::HostileServer host([&](const RecordedRequest& request) {
        const auto reply = [](const std::string& body) {
            return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: application/json"}, body);
        };
        const std::string& target = request.target;
        if (target.find("webwxinit") != std::string::npos) {
            return reply(R"({"BaseResponse":{"Ret":0},"User":{"NickName":"shop","UserName":"@me"},)"
                         R"("SyncKey":{"Count":1,"List":[{"Key":1,"Val":1}]}})");
        }
        if (target.find("synccheck") != std::string::npos) {
            return reply("window.synccheck={retcode:\"0\",selector:\"2\"}");
        }
        if (target.find("webwxsync") != std::string::npos) {
            const std::string n = std::to_string(++syncs);
            return reply(R"({"BaseResponse":{"Ret":0},"AddMsgCount":1,"AddMsgList":[{"MsgId":")" +
                         n + R"(","NewMsgId":")" + n +
                         R"(","FromUserName":"@payer","ToUserName":"@me","MsgType":1,)"
                         R"("Content":"message )" +
                         n + R"("}],"SyncKey":{"Count":1,"List":[{"Key":1,"Val":)" + n + "}]}}");
        }
        return test::make_reply("HTTP/1.1 404 Not Found", {}, "");
    });
    EndpointSettings endpoints;
    endpoints.ca_file = host.ca_file();
    WebSession session(endpoints);
    session.web_host = session.push_host = host.host();
    session.skey = "@crypt_1";
    session.wxsid = "sid1";
    session.wxuin = "1001";
    session.pass_ticket = "pass1";

    test::RecordingMonitorPort port;
    StopSignal stop;
    auto monitoring = std::async(std::launch::async, [&] {
        SessionMonitor monitor(session, port, stop);
        return monitor.run();
    });
    ASSERT_TRUE(port.wait_for("logged in shop"));
    stop.wait_for(std::chrono::milliseconds(2000));
    stop.request_stop();
    EXPECT_EQ(monitoring.get(), MonitorEnd::stopped);
    // Every check brought a message, so none waited: hundreds in 2 s where a pause after each
    // would allow 3.
    EXPECT_GE(port.amounts().size(), 15u);
    EXPECT_LE(port.amounts().size(), static_cast<std::size_t>(syncs.load()));
}

} // namespace
} // namespace qinghe
