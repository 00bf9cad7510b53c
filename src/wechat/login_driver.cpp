#include "wechat/login_driver.h"

namespace qinghe {

LoginDriver::LoginDriver(WebSession& session, LoginPort& port, StopSignal& stop)
    : session_(session), port_(port), stop_(stop) {}

bool LoginDriver::refresh_qr_code() {
    Text uuid;
    const Bytes image = session_.fetch_qr_code(uuid);
    if (image.empty()) {
        return false;
    }
    uuid_ = uuid;
    login_cookie_ = session_.cookie_text();
    port_.show_qr_code(image, uuid_);
    return true;
}

bool LoginDriver::run() {
    session_.set_cancel_flag(stop_.flag());
    ConnectionTracker connection;
    const ConnectionTracker::Report report = [this](const ConnectionChange& change) {
        port_.connection_changed(change);
    };
    // Records how the last request went, reports a change of the connection and, after a
    // failure, waits before the next try. True when the stop signal was raised.
    const auto stopped_after_request = [&] {
        return connection.settle(session_.last_outcome(), report, stop_);
    };
    while (!stop_.stop_requested()) {
        if (uuid_.empty()) {
            refresh_qr_code();
            if (stopped_after_request()) {
                break;
            }
            continue;
        }

        const int code = session_.poll_login(uuid_, login_cookie_, avatar_);
        // A confirmation is only as good as the ticket request that follows it, which decides
        // the pause: a login host that confirms at once while the ticket fails is otherwise
        // asked again and again without the pause ever growing.
        const bool confirmed = code == 200 && session_.last_outcome().usable();
        if (!confirmed) {
            if (stopped_after_request()) {
                break;
            }
            if (!session_.last_outcome().usable()) {
                continue;
            }
        }

        if (code == 201) {
            port_.set_title("请点击确认按钮");
            port_.show_avatar(avatar_);
        } else if (confirmed) {
            const bool ticket = session_.fetch_login_ticket();
            // Only a page that came back with a ret element is a refusal; a ticket request
            // without a usable reply waits like any other before the polling goes on.
            if (stopped_after_request()) {
                break;
            }
            if (ticket) {
                port_.start_monitoring();
                return true;
            }
            if (session_.last_outcome().usable()) {
                port_.login_refused(session_.ticket_message);
            }
        } else if (code == 400) {
            uuid_.clear(); // expired: the next round fetches and shows a fresh code
        }
    }
    return false;
}

} // namespace qinghe
