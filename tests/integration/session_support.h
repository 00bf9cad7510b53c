// What the tests of the WeChat session share: a monitor port that records what it is told, the
// login up to the ticket, and the reading of a request's query.

#pragma once

#include "support/sim_process.h"
#include "util/text.h"
#include "wechat/session_monitor.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace qinghe::test {

/// Records what the session monitor reports, and lets a test wait for it. Events read
/// "logged in NICK", "connection lost REASON PAUSE", "connection retrying REASON PAUSE" and
/// "connection restored"; payment notices are kept as their amounts.
class RecordingMonitorPort : public MonitorPort {
public:
    void logged_in(const Text& nick_name, const Text& user_name) override {
        add("logged in " + nick_name + (user_name.empty() ? " (no user name)" : ""));
    }
    void messages_received(const std::vector<WebMessage>& messages) override {
        std::lock_guard lock(mutex_);
        for (const WebMessage& message : messages) {
            amounts_.push_back(text_between(message.content, "收款金额：￥", "<br/"));
        }
        changed_.notify_all();
    }
    void connection_changed(const ConnectionChange& change) override {
        Text event = Text("connection ") + connection_state_name(change.state);
        if (change.state != ConnectionState::restored) {
            event += " " + change.reason + " " + std::to_string(change.retry_in);
        }
        add(event);
    }

    /// Waits until `event` has been reported (false after 60 s).
    bool wait_for(const Text& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    /// Waits until `count` amounts have arrived (false after 60 s).
    bool wait_for_amounts(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return amounts_.size() >= count; });
    }
    std::vector<Text> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    /// Whether `event` has been reported.
    bool saw(const Text& event) {
        std::lock_guard lock(mutex_);
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    /// The amount of each payment notice received, in order.
    std::vector<Text> amounts() {
        std::lock_guard lock(mutex_);
        return amounts_;
    }

private:
    void add(Text event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Text> events_;
    std::vector<Text> amounts_;
};

/// QR code, confirmation and ticket against the simulator: the session holds its credentials,
/// as when the login driver starts monitoring. Use with ASSERT_NO_FATAL_FAILURE.
inline void take_login_ticket(const SimProcess& sim, WebSession& session) {
    Text uuid;
    ASSERT_FALSE(session.fetch_qr_code(uuid).empty());
    Text login_cookie = session.cookie_text();
    Bytes avatar;
    ASSERT_TRUE(sim.confirm());
    ASSERT_EQ(session.poll_login(uuid, login_cookie, avatar), 201);
    ASSERT_EQ(session.poll_login(uuid, login_cookie, avatar), 200);
    ASSERT_TRUE(session.fetch_login_ticket());
}

/// The value of query parameter `name` of a request target, matched after "?" or "&" (so that
/// "r" is not found inside a uuid that holds "r="); "<absent>" when it is not there.
inline std::string query_value(const std::string& target, const std::string& name) {
    for (const char* separator : {"?", "&"}) {
        const auto at = target.find(separator + name + "=");
        if (at != std::string::npos) {
            const auto from = at + name.size() + 2;
            return target.substr(from, target.find('&', from) - from);
        }
    }
    return "<absent>";
}

} // namespace qinghe::test
