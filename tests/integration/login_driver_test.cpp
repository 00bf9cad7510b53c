// The login driver against the local stand-in for the WeChat servers, and against a host that
// never answers.

#include "http/endpoint_settings.h"
#include "support/https_server.h"
#include "support/recording_server.h"
#include "support/sim_process.h"
#include "util/codec.h"
#include "wechat/login_driver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qinghe {
namespace {

using test::SimOptions;
using test::SimProcess;

// Records what the driver shows, and lets a test wait for it.
class RecordingPort : public LoginPort {
public:
    void show_qr_code(const Bytes& image, const Text& uuid) override {
        add("qr " + uuid, !image.empty());
    }
    void set_title(const Text& title) override { add("title " + title, true); }
    void show_avatar(const Bytes& avatar) override { add("avatar", !avatar.empty()); }
    void login_refused(const Text& message) override { add("refused " + message, true); }
    void start_monitoring() override { add("monitoring", true); }
    void connection_changed(const ConnectionChange& change) override {
        Text event = Text("connection ") + connection_state_name(change.state);
        if (change.state != ConnectionState::restored) {
            event += " " + change.reason + " " + std::to_string(change.retry_in);
        }
        add(event, true);
    }

    /// Waits until `count` events have been seen (false after 20 s).
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return events_.size() >= count; });
    }
    /// Waits until an event equal to `event` has been seen (false after 20 s).
    bool wait_for(const Text& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    /// The events that start with `prefix`.
    std::vector<Text> events_starting(const Text& prefix) {
        std::vector<Text> found;
        for (const Text& event : events()) {
            if (starts_with(event, prefix)) {
                found.push_back(event);
            }
        }
        return found;
    }
    std::vector<Text> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void add(Text event, bool with_content) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(with_content ? event : event + " (empty)");
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Text> events_;
};

// A login driver running on its own thread, with a port that records what it shows. Going
// out of scope stops it and waits for it.
class RunningDriver {
public:
    explicit RunningDriver(EndpointSettings endpoints, std::chrono::milliseconds ticket_patience =
                                                           LoginDriver::default_ticket_patience)
        : session(std::move(endpoints)), driver(session, port, stop),
          result(std::async(std::launch::async, [this, ticket_patience] {
              driver.set_ticket_patience(ticket_patience);
              return driver.run();
          })) {}
    ~RunningDriver() {
        stop.request_stop();
        if (result.valid()) {
            result.wait();
        }
    }
    /// What `run` answered.
    bool finished() { return result.get(); }
    /// Whether `run` returned within `limit` (so that a hang fails the test quickly).
    bool ends_within(std::chrono::seconds limit) {
        return result.wait_for(limit) == std::future_status::ready;
    }
    /// Lets the driver run for `duration`, then stops it; what `run` answered.
    bool stopped_after(std::chrono::milliseconds duration) {
        stop.wait_for(duration);
        stop.request_stop();
        return finished();
    }

    WebSession session;
    RecordingPort port;
    StopSignal stop;
    LoginDriver driver;

private:
    std::future<bool> result;
};

TEST(LoginDriver, ShowsTheCodeThenTheAvatarThenStartsMonitoring) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    RunningDriver login(sim.endpoint_settings());

    ASSERT_TRUE(login.port.wait_for(1));
    ASSERT_TRUE(sim.scan());
    ASSERT_TRUE(login.port.wait_for(3));
    ASSERT_TRUE(sim.confirm());
    EXPECT_TRUE(login.finished());

    const Text uuid = utf8_to_gbk(sim.state()["uuid"].get<std::string>());
    EXPECT_EQ(login.port.events(),
              (std::vector<Text>{"qr " + uuid, "title 请点击确认按钮", "avatar", "monitoring"}));
    EXPECT_FALSE(login.session.skey.empty()); // the ticket was read before monitoring started
}

TEST(LoginDriver, AnExpiredCodeIsReplacedByAFreshOne) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    RunningDriver login(sim.endpoint_settings());

    ASSERT_TRUE(login.port.wait_for(1));
    const Text first = login.driver.uuid();
    ASSERT_TRUE(sim.expire());
    ASSERT_TRUE(login.port.wait_for(2));
    login.stop.request_stop();
    EXPECT_FALSE(login.finished());

    const std::vector<Text> events = login.port.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "qr " + first);
    EXPECT_TRUE(starts_with(events[1], "qr ")) << events[1];
    EXPECT_NE(events[1], events[0]);
}

TEST(LoginDriver, StopCutsAHeldPollShort) {
    SimOptions options;
    options.login_hold = 60;
    SimProcess sim(options);
    ASSERT_TRUE(sim.started());
    RunningDriver login(sim.endpoint_settings());
    ASSERT_TRUE(login.port.wait_for(1));
    login.stop.request_stop(); // the poll now held by the server is abandoned
    // Well short of the server's hold and of the request's own 60 s limit.
    ASSERT_TRUE(login.ends_within(std::chrono::seconds(10)));
    EXPECT_FALSE(login.finished());
    EXPECT_EQ(login.port.events().size(), 1u); // no connection change for a cancelled poll
}

// A TLS host that accepts connections and closes them at once, counting them.
class SlammingHost {
public:
    SlammingHost() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 64);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                ++accepted_;
                close(client);
            }
        });
    }
    ~SlammingHost() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    Text host() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

TEST(LoginDriver, AHostThatNeverAnswersIsAskedWithGrowingPauses) {
    SlammingHost host;
    EndpointSettings endpoints;
    endpoints.primary_web_host = endpoints.login_host = endpoints.qr_host = host.host();
    RunningDriver login(endpoints);
    // About 3.5 s: tries at 0 s, 1 s and 3 s, two connections each (first visit and login
    // request). Without pauses this would be hundreds of tries.
    EXPECT_FALSE(login.stopped_after(std::chrono::milliseconds(3500)));
    EXPECT_GE(host.accepted(), 2);
    EXPECT_LE(host.accepted(), 8);
    const std::vector<Text> events = login.port.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(starts_with(events[0], "connection lost ")) << events[0];
    EXPECT_TRUE(events[0].ends_with(" 1")) << events[0];
    EXPECT_TRUE(starts_with(events[1], "connection retrying ")) << events[1];
    EXPECT_TRUE(events[1].ends_with(" 2")) << events[1];
}

TEST(LoginDriver, ATicketRequestWithoutReplyIsNoRefusalAndWaits) {
    SlammingHost ticket_host;
    // One host answers every login request with a confirmation whose ticket page is on a host
    // that never answers.
    const std::string confirmation =
        "window.code=200;window.redirect_uri=\"https://" + ticket_host.host() + "/ticket\";";
    test::HttpsServer login_host([&](const test::RecordedRequest&) { return confirmation; });
    ASSERT_TRUE(login_host.ready()) << login_host.error();
    EndpointSettings endpoints;
    endpoints.ca_file = login_host.ca_file();
    endpoints.primary_web_host = endpoints.login_host = endpoints.qr_host = login_host.host();
    RunningDriver login(endpoints);
    // About 3.5 s: ticket tries at 0 s, 1 s and 3 s, instead of one after every poll.
    EXPECT_FALSE(login.stopped_after(std::chrono::milliseconds(3500)));
    EXPECT_GE(ticket_host.accepted(), 1);
    EXPECT_LE(ticket_host.accepted(), 4);
    // The ticket request itself is tried again; the confirmed code is not polled again.
    int polls = 0;
    for (const test::RecordedRequest& request : login_host.requests()) {
        polls += starts_with(request.target, "/cgi-bin/mmwebwx-bin/login");
    }
    EXPECT_EQ(polls, 1);
    const std::vector<Text> events = login.port.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(starts_with(events[0], "qr ")) << events[0];
    // The confirmations in between do not count as the connection coming back: the pause
    // before the next ticket request keeps growing.
    const std::vector<Text> changes = login.port.events_starting("connection ");
    ASSERT_GE(changes.size(), 2u);
    EXPECT_TRUE(starts_with(changes[0], "connection lost ")) << changes[0];
    EXPECT_TRUE(changes[1].ends_with(" 2")) << changes[1];
    for (const Text& event : events) {
        EXPECT_FALSE(starts_with(event, "refused")) << event; // nothing reported as a refusal
        EXPECT_NE(event, "connection restored");
    }
}

// Requests to `role` in the simulator's log whose target starts with `path`.
int requests_to(const SimProcess& sim, const std::string& role, const std::string& path) {
    int count = 0;
    for (const auto& request : sim.requests()) {
        count +=
            request.value("role", "") == role && request.value("target", "").rfind(path, 0) == 0;
    }
    return count;
}

TEST(LoginDriver, ALoginHostAnsweringErrorsAtOnceIsAskedWithGrowingPausesUntilItRecovers) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const char* const poll = "/cgi-bin/mmwebwx-bin/login";
    ASSERT_TRUE(sim.fault({{"role", "login_host"}, {"status", 500}, {"path", poll}}));
    RunningDriver login(sim.endpoint_settings());
    ASSERT_TRUE(login.port.wait_for("connection retrying HTTP 500 2"));
    // About 3.5 s of errors: polls at 0 s, 1 s and 3 s. A loop that does not pause makes
    // hundreds in that time.
    login.stop.wait_for(std::chrono::milliseconds(2500));
    EXPECT_LE(requests_to(sim, "login_host", poll), 4);

    ASSERT_TRUE(sim.clear_faults());
    ASSERT_TRUE(login.port.wait_for("connection restored"));
    ASSERT_TRUE(sim.confirm());
    EXPECT_TRUE(login.finished());
    const std::vector<Text> events = login.port.events();
    ASSERT_GE(events.size(), 6u);
    EXPECT_TRUE(starts_with(events[0], "qr ")) << events[0];
    EXPECT_EQ(events[1], "connection lost HTTP 500 1");
    EXPECT_EQ(events[2], "connection retrying HTTP 500 2");
    EXPECT_EQ(events.back(), "monitoring");
}

TEST(LoginDriver, OnlyA200ReplyIsAQrCode) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.fault({{"role", "qr_host"}, {"status", 404}, {"count", 2}}));
    RunningDriver login(sim.endpoint_settings());
    // Tries at 0 s and 1 s get the error page; the one at 3 s the picture.
    ASSERT_TRUE(login.port.wait_for(4));
    login.stop.request_stop();
    EXPECT_FALSE(login.finished());
    const std::vector<Text> events = login.port.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "connection lost HTTP 404 1");
    EXPECT_EQ(events[1], "connection retrying HTTP 404 2");
    // The picture of the code, not an error page and not "(empty)".
    EXPECT_EQ(events[2], "qr " + utf8_to_gbk(sim.state()["uuid"].get<std::string>()));
    EXPECT_EQ(events[3], "connection restored");
}

TEST(LoginDriver, ARefusedLoginIsReportedAndTheNextConfirmationLogsIn) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    RunningDriver login(sim.endpoint_settings());
    ASSERT_TRUE(login.port.wait_for(1));
    ASSERT_TRUE(sim.refuse_login());
    ASSERT_TRUE(sim.confirm());
    ASSERT_TRUE(login.port.wait_for(4)); // title and avatar of the scan, then the refusal
    ASSERT_TRUE(sim.confirm());
    EXPECT_TRUE(login.finished());
    const std::vector<Text> events = login.port.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(starts_with(events[3], "refused ")) << events[3];
    EXPECT_TRUE(contains(events[3], "网页微信")) << events[3];
    EXPECT_EQ(events[4], "monitoring");
}

// A TLS server playing the web, login and QR-code hosts at once: the first visit, login ids
// "id1", "id2", ... with their pictures, and whatever `poll` and `ticket` make of the nth login
// poll and the nth ticket request (counted from 1).
class LoginHosts {
public:
    using Answer = std::function<test::ScriptedReply(int nth)>;

    static constexpr const char* poll_path = "/cgi-bin/mmwebwx-bin/login";
    static constexpr const char* ticket_path = "/cgi-bin/mmwebwx-bin/webwxnewloginpage";

    explicit LoginHosts(Answer poll, Answer ticket = {})
        : poll_(std::move(poll)), ticket_(std::move(ticket)),
          server_([this](const test::RecordedRequest& request) { return answer(request); }) {}

    EndpointSettings endpoints() const {
        EndpointSettings endpoints;
        endpoints.ca_file = server_.ca_file();
        endpoints.primary_web_host = endpoints.login_host = endpoints.qr_host = server_.host();
        return endpoints;
    }
    /// The confirmation of login id "id1", naming this server's ticket page.
    std::string confirmation() const {
        return "window.code=200;\nwindow.redirect_uri=\"https://" + server_.host() + ticket_path +
               "?ticket=T1&uuid=id1&lang=zh_CN&scan=1\";";
    }
    /// The targets of the requests whose path starts with `path`, in arrival order.
    std::vector<std::string> targets(const std::string& path) const {
        std::vector<std::string> found;
        for (const test::RecordedRequest& request : server_.requests()) {
            if (request.target.rfind(path, 0) == 0) {
                found.push_back(request.target);
            }
        }
        return found;
    }

    static test::ScriptedReply ok(std::string_view body) {
        return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: text/javascript"}, body);
    }

private:
    test::ScriptedReply answer(const test::RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        const std::string& target = request.target;
        if (target == "/") {
            return ok("");
        }
        if (target.rfind("/jslogin", 0) == 0) {
            return ok("window.QRLogin.code = 200; window.QRLogin.uuid = \"id" +
                      std::to_string(++ids_) + "\";");
        }
        if (target.rfind("/qrcode/", 0) == 0) {
            return ok("a picture");
        }
        if (target.rfind(poll_path, 0) == 0 && poll_) {
            return poll_(++polls_);
        }
        if (target.rfind(ticket_path, 0) == 0 && ticket_) {
            return ticket_(++tickets_);
        }
        return test::make_reply("HTTP/1.1 404 Not Found", {}, "");
    }

    Answer poll_;
    Answer ticket_;
    std::mutex mutex_;
    int ids_ = 0;
    int polls_ = 0;
    int tickets_ = 0;
    test::HostileServer server_;
};

TEST(LoginDriver, ALoginHostAnsweringNothingNewAtOnceIsAskedAboutOnceASecond) {
    struct Case {
        const char* what;
        const char* reply;
        std::vector<Text> first_events;
    } cases[] = {
        {"no news at once", "window.code=408;", {"qr id1"}},
        // The same scan reported again and again is shown once.
        {"the same scan at once",
         "window.code=201;window.userAvatar = 'data:img/jpg;base64,UElD';",
         {"qr id1", "title 请点击确认按钮", "avatar"}},
        // Each expiry brings a fresh code, whose first poll expires at once again.
        {"expiry at once", "window.code=400;", {"qr id1", "qr id2"}},
    };
    for (const Case& c : cases) {
        LoginHosts hosts([&](int) { return LoginHosts::ok(c.reply); });
        RunningDriver login(hosts.endpoints());
        // About 2.5 s: polls at 0 s, 1 s and 2 s (and one more at once after the first scan).
        // A loop that asks again at once makes hundreds in that time.
        EXPECT_FALSE(login.stopped_after(std::chrono::milliseconds(2500))) << c.what;
        const std::size_t polls = hosts.targets(LoginHosts::poll_path).size();
        EXPECT_GE(polls, 2u) << c.what;
        EXPECT_LE(polls, 5u) << c.what;

        const std::vector<Text> events = login.port.events();
        ASSERT_GE(events.size(), c.first_events.size()) << c.what;
        EXPECT_EQ(std::vector<Text>(events.begin(), events.begin() + c.first_events.size()),
                  c.first_events)
            << c.what;
        if (c.first_events.back() == "qr id2") {
            EXPECT_EQ(events.size(), hosts.targets("/qrcode/").size()) << c.what;
            for (const Text& event : events) {
                EXPECT_TRUE(starts_with(event, "qr id")) << c.what << ": " << event;
            }
        } else {
            EXPECT_EQ(events, c.first_events) << c.what;
        }
    }
}

TEST(LoginDriver, AConfirmedLoginAsksForItsTicketAgainUntilAUsableReplyComes) {
    struct Case {
        const char* what;
        std::function<test::ScriptedReply()> fault;
        int faults;
        const char* reason;
    } cases[] = {
        {"a hang-up", [] { return test::hang_up(); }, 2, nullptr},
        {"an error page",
         [] { return test::make_reply("HTTP/1.1 502 Bad Gateway", {}, "try later"); }, 1,
         "HTTP 502"},
        {"a page without a ret element", [] { return LoginHosts::ok("<html>busy</html>"); }, 1,
         "no ret in the ticket page"},
    };
    const std::string page = "<error><ret>0</ret><message></message><skey>@crypt_1</skey>"
                             "<wxsid>sid1</wxsid><wxuin>1001</wxuin><pass_ticket>pass1"
                             "</pass_ticket><isgrayscale>1</isgrayscale></error>";
    for (const Case& c : cases) {
        // The phone confirms once; after that the code has nothing more to say.
        std::string confirmation;
        LoginHosts hosts(
            [&](int nth) { return LoginHosts::ok(nth == 1 ? confirmation : "window.code=408;"); },
            [&](int nth) { return nth <= c.faults ? c.fault() : LoginHosts::ok(page); });
        confirmation = hosts.confirmation();
        RunningDriver login(hosts.endpoints());
        ASSERT_TRUE(login.ends_within(std::chrono::seconds(20))) << c.what;
        EXPECT_TRUE(login.finished()) << c.what;

        // Tries at 0 s, 1 s (and 3 s), each for the same redirect, after a single confirmation.
        const std::vector<std::string> tickets = hosts.targets(LoginHosts::ticket_path);
        ASSERT_EQ(tickets.size(), static_cast<std::size_t>(c.faults + 1)) << c.what;
        for (const std::string& target : tickets) {
            EXPECT_EQ(target, tickets[0]) << c.what;
        }
        EXPECT_EQ(hosts.targets(LoginHosts::poll_path).size(), 1u) << c.what;
        EXPECT_EQ(login.session.skey, "@crypt_1") << c.what;

        // The connection lost (and still failing, with a longer pause), restored, monitoring.
        const std::vector<Text> events = login.port.events();
        ASSERT_EQ(events.size(), static_cast<std::size_t>(c.faults + 3)) << c.what;
        EXPECT_EQ(events[0], "qr id1") << c.what;
        EXPECT_TRUE(starts_with(events[1], "connection lost ") && events[1].ends_with(" 1"))
            << c.what << ": " << events[1];
        if (c.reason != nullptr) {
            EXPECT_EQ(events[1], "connection lost " + Text(c.reason) + " 1") << c.what;
        }
        if (c.faults == 2) {
            EXPECT_TRUE(starts_with(events[2], "connection retrying ") && events[2].ends_with(" 2"))
                << c.what << ": " << events[2];
        }
        EXPECT_EQ(events[events.size() - 2], "connection restored") << c.what;
        EXPECT_EQ(events.back(), "monitoring") << c.what;
    }
}

TEST(LoginDriver, ATicketThatNeverComesGivesWayToAFreshCode) {
    std::string confirmation;
    LoginHosts hosts(
        [&](int nth) { return LoginHosts::ok(nth == 1 ? confirmation : "window.code=408;"); },
        [](int) { return test::make_reply("HTTP/1.1 503 Service Unavailable", {}, ""); });
    confirmation = hosts.confirmation();
    // Tries at 0 s and 1 s; the next would come at 3 s, past the patience.
    RunningDriver login(hosts.endpoints(), std::chrono::milliseconds(2500));
    ASSERT_TRUE(login.port.wait_for("qr id2"));
    ASSERT_TRUE(login.port.wait_for("connection restored"));
    login.stop.request_stop();
    EXPECT_FALSE(login.finished());
    EXPECT_EQ(hosts.targets(LoginHosts::ticket_path).size(), 2u);
    EXPECT_EQ(login.port.events(), (std::vector<Text>{"qr id1", "connection lost HTTP 503 1",
                                                      "connection retrying HTTP 503 2", "qr id2",
                                                      "connection restored"}));
}

TEST(LoginDriver, ATicketHostThatFailsAtFirstNeedsNoSecondConfirmation) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const char* const ticket = "/cgi-bin/mmwebwx-bin/webwxnewloginpage";
    ASSERT_TRUE(sim.fault({{"role", "primary_web_host"},
                           {"status", 500},
                           {"path", "webwxnewloginpage"},
                           {"count", 2}}));
    RunningDriver login(sim.endpoint_settings());
    ASSERT_TRUE(login.port.wait_for(1));
    ASSERT_TRUE(sim.confirm());
    ASSERT_TRUE(login.ends_within(std::chrono::seconds(20)));
    EXPECT_TRUE(login.finished());
    EXPECT_EQ(requests_to(sim, "primary_web_host", ticket), 3);
    const std::vector<Text> events = login.port.events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[3], "connection lost HTTP 500 1");
    EXPECT_EQ(events[4], "connection retrying HTTP 500 2");
    EXPECT_EQ(events[5], "connection restored");
    EXPECT_EQ(events[6], "monitoring");
    EXPECT_FALSE(login.session.skey.empty());
}

} // namespace
} // namespace qinghe
