#include "wechat/login_driver.h"

#include "util/poll_floor.h"

namespace qinghe {

LoginDriver::LoginDriver(WebSession& session, LoginPort& port, StopSignal& stop)
    : session_(session), port_(port), stop_(stop) {
    // Every request of the driver, a code fetched before `run` included, is abandoned when the
    // stop signal is raised.
    session_.set_cancel_flag(stop_.flag());
}

bool LoginDriver::refresh_qr_code() {
    Text uuid;
    const Bytes image = session_.fetch_qr_code(uuid);
    if (image.empty()) {
        return false;
    }
    uuid_ = uuid;
    login_cookie_ = session_.cookie_text();
    scan_shown_ = false;
    shown_avatar_.clear();
    port_.show_qr_code(image, uuid_);
    return true;
}

bool LoginDriver::run() {
    PollFloor floor;
    Round round = Round::progressed;
    while (!stop_.stop_requested()) {
        // The server holds a poll until something happens; one that answers "nothing new" at
        // once must not be asked again at once.
        if (round == Round::nothing_new && floor.wait_after_nothing(stop_)) {
            break;
        }
        floor.start_try();
        round = uuid_.empty() ? show_fresh_code() : poll_once();
        if (round == Round::logged_in) {
            return true;
        }
        if (round == Round::stopped) {
            break;
        }
    }
    return false;
}

bool LoginDriver::settle() {
    return connection_.settle(
        session_.last_outcome(),
        [this](const ConnectionChange& change) { port_.connection_changed(change); }, stop_);
}

LoginDriver::Round LoginDriver::show_fresh_code() {
    const bool shown = refresh_qr_code();
    if (settle()) {
        return Round::stopped;
    }
    return shown ? Round::progressed : Round::nothing_new;
}

LoginDriver::Round LoginDriver::poll_once() {
    const int code = session_.poll_login(uuid_, login_cookie_, avatar_);
    const bool usable = session_.last_outcome().usable();
    if (code == 200 && usable) {
        // A confirmation is only as good as the ticket request that follows it, which decides
        // the pause and what comes next: a usable poll must not end the pauses of a ticket
        // host that keeps failing.
        return take_ticket();
    }
    if (settle()) {
        return Round::stopped;
    }
    if (!usable) {
        return Round::nothing_new; // the pause after the failure has been waited out
    }
    const bool scan_was_shown = scan_shown_;
    scan_shown_ = code == 201;
    if (code == 201) {
        // The server reports a scan once; the same scan reported again, poll after poll, is
        // nothing to act on.
        if (scan_was_shown && avatar_ == shown_avatar_) {
            return Round::nothing_new;
        }
        shown_avatar_ = avatar_;
        port_.set_title("请点击确认按钮");
        port_.show_avatar(avatar_);
        return Round::progressed;
    }
    if (code == 400) {
        uuid_.clear(); // expired: the next round fetches and shows a fresh code
    }
    return Round::nothing_new;
}

LoginDriver::Round LoginDriver::take_ticket() {
    const auto give_up_at = std::chrono::steady_clock::now() + ticket_patience_;
    const ConnectionTracker::Report report = [this](const ConnectionChange& change) {
        port_.connection_changed(change);
    };
    for (;;) {
        const bool ticket = session_.fetch_login_ticket();
        if (connection_.track(session_.last_outcome(), report, stop_)) {
            return Round::stopped;
        }
        if (ticket) {
            port_.start_monitoring();
            return Round::logged_in;
        }
        if (session_.last_outcome().usable()) {
            // Only a page that came back with a ret element is a refusal; the phone may
            // confirm again.
            port_.login_refused(session_.ticket_message);
            return Round::nothing_new;
        }
        // Without a usable reply the same redirect is asked for again: the server confirms a
        // code once, so going back to polling would leave the user to start over on the phone.
        // The redirect's ticket does not live long, though: once the next try would come too
        // late, a fresh code is the way on.
        if (std::chrono::steady_clock::now() + connection_.pause() > give_up_at) {
            uuid_.clear();
            return Round::nothing_new;
        }
        if (connection_.wait(stop_)) {
            return Round::stopped;
        }
    }
}

} // namespace qinghe
