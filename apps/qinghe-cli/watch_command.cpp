// qinghe-cli watch: the headless login and monitor. The QR code and the login address go to
// standard error (the terminal); standard output carries one JSON object per line per event,
// for scripts to read.

#include "command.h"
#include "http/endpoint_settings.h"
#include "terminal_qr.h"
#include "util/codec.h"
#include "util/stop_signal.h"
#include "wechat/login_driver.h"
#include "wechat/message_watch.h"
#include "wechat/web_session.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace qinghe::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const Text& text) {
    return gbk_to_utf8(text);
}

void emit(const Json& event) {
    std::cout << event.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

class WatchPort : public LoginPort {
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
        Text nick_name;
        session_.init_session(nick_name);
        emit({{"event", "logged_in"},
              {"nick_name", utf8(nick_name)},
              {"user_name", utf8(session_.user_name)}});
        const WatchEnd end =
            watch_messages(session_, stop_, [](const std::vector<WebMessage>& messages) {
                for (const WebMessage& message : messages) {
                    emit({{"event", "message"},
                          {"msg_type", utf8(message.msg_type)},
                          {"from_user_name", utf8(message.from_user_name)},
                          {"to_user_name", utf8(message.to_user_name)},
                          {"content", utf8(message.content)},
                          {"from_other", message.from_other},
                          {"image_bytes", message.image.size()}});
                }
            });
        dropped_ = end == WatchEnd::dropped;
        logged_in_ = true;
    }

    bool dropped() const { return dropped_; }
    bool logged_in() const { return logged_in_; }

private:
    WebSession& session_;
    StopSignal& stop_;
    bool dropped_ = false;
    bool logged_in_ = false;
};

// Set by the signal handler; a lock-free atomic is safe to write there.
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}

// Turns Ctrl-C and SIGTERM into the stop signal: the requests in flight are abandoned and the
// session is logged out cleanly. The handler only sets a flag; a small thread watches it.
class InterruptWatcher {
public:
    explicit InterruptWatcher(StopSignal& stop) : stop_(stop) {
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        thread_ = std::thread([this] {
            while (!done_.load()) {
                if (interrupted.load()) {
                    stop_.request_stop();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~InterruptWatcher() {
        done_.store(true);
        thread_.join();
    }
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    StopSignal& stop_;
    std::atomic<bool> done_{false};
    std::thread thread_;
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
    InterruptWatcher interrupts(stop);
    WebSession session(endpoints);
    WatchPort port(session, stop);
    LoginDriver driver(session, port, stop);
    driver.run();

    if (port.dropped()) {
        emit({{"event", "dropped"}});
        return exit_dropped;
    }
    if (port.logged_in()) {
        session.logout();
        emit({{"event", "logged_out"}});
    }
    return exit_ok;
}

} // namespace qinghe::cli
