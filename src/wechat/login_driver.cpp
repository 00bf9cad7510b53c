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
    while (!stop_.stop_requested()) {
        if (uuid_.empty()) {
            // Any failure to get a code waits, answered or not: a login host that refuses to
            // hand out codes would otherwise be asked without pause.
            delay.record(refresh_qr_code());
            if (delay.wait(stop_)) {
                break;
            }
            continue;
        }

        const int code = session_.poll_login(uuid_, login_cookie_, avatar_);
        delay.record(!session_.last_request_failed());
        if (session_.last_request_failed()) {
            if (delay.wait(stop_)) {
                break;
            }
            continue;
        }

        if (code == 201) {
            port_.set_title("请点击确认按钮");
            port_.show_avatar(avatar_);
        } else if (code == 200) {
            if (session_.fetch_login_ticket()) {
                port_.start_monitoring();
                return true;
            }
            port_.login_refused(session_.ticket_message);
        } else if (code == 400) {
            uuid_.clear(); // expired: the next round fetches and shows a fresh code
        }
    }
    return false;
}

} // namespace qinghe
