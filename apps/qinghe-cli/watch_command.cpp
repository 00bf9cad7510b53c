// qinghe-cli watch: the headless login and monitor. The QR code and the login address go to
// standard error (the terminal); standard output carries one JSON object per line per event,
// for scripts to read.

#include "command.h"
#include "http/endpoint_settings.h"
#include "shell/interrupt_watcher.h"
#include "terminal_qr.h"
#include "util/codec.h"
#include "util/stop_signal.h"
#include "wechat/login_driver.h"
#include "wechat/session_monitor.h"
#include "wechat/web_session.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

namespace qinghe::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const Text& text) {
    return gbk_to_utf8(text);
}

void emit(const Json& event) {
    std::cout << event.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

// Both ports print events; monitoring runs on the login driver's thread, here the main one.
class WatchPort : public LoginPort, public MonitorPort {
public:
    WatchPort(WebSession& session, StopSignal& stop) : session_(session), stop_(stop) {}

    void show_qr_code(const Bytes&, const Text& uuid) override {
        const std::string address = utf8(login_address(uuid));
        std::cerr << terminal_qr(address) << "Scan with WeChat to log in: " << address << '\n'
                  << std::flush;
        emit({{"event", "qr"}, {"uuid", utf8(uuid)}, {"login_url", address}});
    }

    void set_title(const Text&) override {}

    void show_avatar(const Bytes& avatar) override {
        emit({{"event", "scanned"}, {"avatar_bytes", avatar.size()}});
    }

    void login_refused(const Text& message) override {
        emit({{"event", "login_refused"}, {"message", utf8(message)}});
    }

    void start_monitoring() override {
        monitoring_started_ = true;
        SessionMonitor monitor(session_, *this, stop_);
        dropped_ = monitor.run() == MonitorEnd::dropped;
    }

    void logged_in(const Text& nick_name, const Text& user_name) override {
        emit({{"event", "logged_in"},
              {"nick_name", utf8(nick_name)},
              {"user_name", utf8(user_name)}});
    }

    void messages_received(const std::vector<WebMessage>& messages) override {
        for (const WebMessage& message : messages) {
            // Ids as strings: a 19-digit number would lose digits in many JSON readers.
            emit({{"event", "message"},
                  {"msg_id", utf8(message.msg_id)},
                  {"new_msg_id", utf8(message.new_msg_id)},
                  {"msg_type", utf8(message.msg_type)},
                  {"from_user_name", utf8(message.from_user_name)},
                  {"to_user_name", utf8(message.to_user_name)},
                  {"content", utf8(message.content)},
                  {"from_other", message.from_other},
                  {"image_bytes", message.image.size()}});
        }
    }

    void connection_changed(const ConnectionChange& change) override {
        Json event = {{"event", "connection"}, {"state", connection_state_name(change.state)}};
        if (change.state != ConnectionState::restored) {
            event["reason"] = utf8(change.reason);
            event["retry_in"] = change.retry_in;
        }
        emit(event);
    }

    bool dropped() const { return dropped_; }
    /// Whether the login was confirmed and the session got its credentials.
    bool monitoring_started() const { return monitoring_started_; }

private:
    WebSession& session_;
    StopSignal& stop_;
    bool dropped_ = false;
    bool monitoring_started_ = false;
};

} // namespace

int run_watch(std::span<const std::string> arguments) {
    std::optional<std::string> endpoints_file;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--endpoints" && i + 1 < arguments.size()) {
            endpoints_file = arguments[++i];
        } else {
            std::cerr << "usage: qinghe-cli watch [--endpoints FILE]\n";
            return exit_usage;
        }
    }
    EndpointSettings endpoints;
    std::string error;
    if (!configure_endpoints(endpoints_file, endpoints, error)) {
        std::cerr << "qinghe-cli: " << error << '\n';
        return exit_failure;
    }

    StopSignal stop;
    InterruptWatcher interrupts([&stop] { stop.request_stop(); });
    WebSession session(endpoints);
    WatchPort port(session, stop);
    LoginDriver driver(session, port, stop);
    driver.run();

    if (port.dropped()) {
        emit({{"event", "dropped"}});
        return exit_dropped;
    }
    if (port.monitoring_started()) {
        // Bounded, so that a server that does not answer holds the exit up for a few seconds
        // at most; a second interrupt ends the program at once.
        session.logout();
        emit({{"event", "logged_out"}});
    }
    return exit_ok;
}

} // namespace qinghe::cli
