/*
 * Names connection states and turns the outcomes of requests into changes worth reporting: record
 * feeds each outcome to the retry delay, flips failing_ and compares against the last report;
 * track and wait split settle so that a caller can act between recording and pausing.
 */
#include "wechat/connection_state.h"

namespace qinghe {

const char* connection_state_name(ConnectionState state) {
    switch (state) {
    case ConnectionState::lost:
        return "lost";
    case ConnectionState::retrying:
        return "retrying";
    case ConnectionState::restored:
        return "restored";
    }
    return "";
}

std::optional<ConnectionChange> ConnectionTracker::record(const RequestOutcome& outcome) {
    delay_.record(outcome.usable());
    if (outcome.usable()) {
        if (!failing_) {
            return std::nullopt;
        }
        failing_ = false;
        // Reset, so that the next failure is judged against an empty reason and a zero pause.
        last_reported_ = ConnectionChange{};
        return last_reported_;
    }
    ConnectionChange change;
    change.state = failing_ ? ConnectionState::retrying : ConnectionState::lost;
    change.reason = outcome.reason;
    // Rounded up, so that a pause of less than a second never reads as none.
    change.retry_in = static_cast<int>((delay_.current().count() + 999) / 1000);
    const bool was_failing = failing_;
    failing_ = true;
    // A failure that repeats the reason and the pause already reported is not a new change.
    if (was_failing && change.reason == last_reported_.reason &&
        change.retry_in == last_reported_.retry_in) {
        return std::nullopt;
    }
    last_reported_ = change;
    return change;
}

bool ConnectionTracker::settle(const RequestOutcome& outcome, const Report& report,
                               StopSignal& stop) {
    return track(outcome, report, stop) || wait(stop);
}

bool ConnectionTracker::track(const RequestOutcome& outcome, const Report& report,
                              const StopSignal& stop) {
    // A request cut short by the stop signal says nothing about the servers.
    if (stop.stop_requested()) {
        return true;
    }
    if (const auto change = record(outcome); change && report) {
        report(*change);
    }
    return false;
}

} // namespace qinghe
