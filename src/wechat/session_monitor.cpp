#include "wechat/session_monitor.h"

#include "util/poll_floor.h"

namespace qinghe {

SessionMonitor::SessionMonitor(WebSession& session, MonitorPort& port, StopSignal& stop)
    : session_(session), port_(port), stop_(stop) {}

MonitorEnd SessionMonitor::run() {
    session_.set_cancel_flag(stop_.flag());
    if (const auto end = initialise()) {
        return *end;
    }
    return watch();
}

std::optional<MonitorEnd> SessionMonitor::initialise() {
    const ConnectionTracker::Report report = [this](const ConnectionChange& c) { this->report(c); };
    while (!stop_.stop_requested()) {
        Text nick_name;
        session_.init_session(nick_name);
        const RequestOutcome& outcome = session_.last_outcome();
        if (outcome.kind == RequestOutcome::Kind::session_ended) {
            return MonitorEnd::dropped;
        }
        if (connection_.settle(outcome, report, stop_)) {
            return MonitorEnd::stopped;
        }
        if (outcome.usable()) {
            logged_in_ = true;
            port_.logged_in(nick_name, session_.user_name);
            return std::nullopt;
        }
    }
    return MonitorEnd::stopped;
}

MonitorEnd SessionMonitor::watch() {
    const ConnectionTracker::Report report = [this](const ConnectionChange& c) { this->report(c); };
    int has_new = 0;
    std::vector<WebMessage> messages;
    PollFloor floor;
    bool brought_nothing = false;
    while (!stop_.stop_requested()) {
        // The push host holds a check until something happens; one that answers at once with
        // nothing to fetch (or whose syncs bring nothing) must not be asked again at once. A
        // check that brought messages is followed at once, so that a burst flows at full speed.
        if (brought_nothing && floor.wait_after_nothing(stop_)) {
            break;
        }
        floor.start_try();
        brought_nothing = true;
        if (!session_.sync_check(has_new)) {
            return MonitorEnd::dropped;
        }
        // A check that says messages wait is only as good as the sync that follows it, which
        // decides the pause: a sync that keeps failing would otherwise be asked for again and
        // again with the pause never growing, since every check between succeeds.
        const bool messages_wait = session_.last_outcome().usable() && has_new != 0;
        if (!messages_wait) {
            if (connection_.settle(session_.last_outcome(), report, stop_)) {
                break;
            }
            continue;
        }
        session_.sync_messages(messages);
        // Only a usable reply brings messages, so this reports a return of the connection
        // before the messages and never waits while they are held back.
        const bool stopped = connection_.settle(session_.last_outcome(), report, stop_);
        // Messages fetched are delivered even when a stop is pending: the sync key has moved
        // past them, so they would not come again.
        if (!messages.empty()) {
            brought_nothing = false;
            port_.messages_received(messages);
        }
        if (stopped) {
            break;
        }
    }
    return MonitorEnd::stopped;
}

} // namespace qinghe
