// The working session when a host misbehaves at the transport: a misbehaving server stands in
// front of the simulator's push host, passing requests on until it is told to answer one
// badly (a huge reply, a flood of cookies, a hang-up, error pages). The session must live on:
// the next notice still arrives, exactly once.

#include "session_support.h"
#include "support/recording_server.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "wechat/session_monitor.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace qinghe {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;
using test::SimProcess;

// A TLS server in front of one of the simulator's hosts: every request goes on to the
// simulator and its answer comes back, except the next few, which get the fault the test sets.
class FaultyHost {
public:
    using Fault = std::function<ScriptedReply(const RecordedRequest&)>;

    FaultyHost(const SimProcess& sim, const std::string& role)
        : target_("https://" + sim.host(role)), sim_ca_(sim.ca_file()),
          server_([this](const RecordedRequest& request) { return answer(request); }) {}

    /// The next `count` requests get `fault`.
    void misbehave(Fault fault, int count) {
        std::lock_guard lock(mutex_);
        fault_ = std::move(fault);
        faults_left_ = count;
    }
    /// Waits until every fault set has been played (false after 30 s).
    bool faults_played() {
        std::unique_lock lock(mutex_);
        return played_.wait_for(lock, std::chrono::seconds(30), [&] { return faults_left_ == 0; });
    }
    std::string host() const { return server_.host(); }
    const std::string& ca_file() const { return server_.ca_file(); }

private:
    ScriptedReply answer(const RecordedRequest& request) {
        {
            std::lock_guard lock(mutex_);
            if (faults_left_ > 0) {
                --faults_left_;
                played_.notify_all();
                return fault_(request);
            }
        }
        HttpVisitOptions options;
        options.ca_file = sim_ca_;
        Text cookies;
        for (const std::string& value : request.values("Cookie")) {
            cookies += (cookies.empty() ? "" : "; ") + value;
        }
        options.cookies = &cookies;
        const HttpReply reply = http_visit(target_ + request.target, options);
        if (!reply.received) {
            return test::hang_up();
        }
        return test::make_reply("HTTP/1.1 " + std::to_string(reply.status) + " Answer",
                                {"Content-Type: text/javascript"}, to_text(reply.body));
    }

    std::string target_;
    std::string sim_ca_;
    std::mutex mutex_;
    std::condition_variable played_;
    Fault fault_;
    int faults_left_ = 0;
    test::HostileServer server_;
};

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

} // namespace
} // namespace qinghe
