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
    RetryDelay delay;
    // Records how the last step went and, after a failure, waits before the next one. True
    // when the stop signal cut the wait short.
    const auto stopped_after = [&](bool succeeded) {
        delay.record(succeeded);
        return !succeeded && delay.wait(stop_);
    };
    while (!stop_.stop_requested()) {
        if (uuid_.empty()) {
            // Any failure to get a code waits, answered or not: a login host that refuses to
            // hand out codes would otherwise be asked without pause.
            if (stopped_after(refresh_qr_code())) {
                break;
            }
            continue;
        }

        const int code = session_.poll_login(uuid_, login_cookie_, avatar_);
        if (session_.last_request_failed()) {
            if (stopped_after(false)) {
                break;
            }
            continue;
        }
        delay.record(true);

        if (code == 201) {
            port_.set_title("请点击确认按钮");
            port_.show_avatar(avatar_);
        } else if (code == 200) {
            if (session_.fetch_login_ticket()) {
                port_.start_monitoring();
                return true;
            }
            // Only a page that came back is a refusal; a ticket request that got no reply
            // waits like any other before the polling goes on.
            if (!session_.last_request_failed()) {
                port_.login_refused(session_.ticket_message);
            } else if (stopped_after(false)) {
                break;
            }
        } else if (code == 400) {
            uuid_.clear(); // expired: the next round fetches and shows a fresh code
        }
    }
    return false;
}

} // namespace qinghe
