#pragma once

#include "util/stop_signal.h"
#include "util/text.h"
#include "wechat/request_outcome.h"

#include <functional>
#include <optional>

namespace qinghe {

/// What a change in the connection to the servers is.
enum class ConnectionState {
    lost,     ///< the first try that failed after good replies
    retrying, ///< still failing, with a new reason or a longer pause
    restored, ///< the first usable reply after failures
};

/// One change in the connection, as the login driver and the monitor report it.
struct ConnectionChange {
    ConnectionState state = ConnectionState::restored;
    /// Why the last try failed ("HTTP 500", "no sync key", ...); empty when restored.
    Text reason;
    /// Whole seconds before the next try; 0 when restored.
    int retry_in = 0;

    bool operator==(const ConnectionChange&) const = default;
};

/// "lost", "retrying" or "restored".
const char* connection_state_name(ConnectionState state);

/// Follows the outcome of each request of a loop: after any failure the loop pauses (1 s
/// doubling to 30 s) before its next try, and only a usable reply ends the pauses. Tells which
/// of those steps is a change worth reporting.
class ConnectionTracker {
public:
    using Report = std::function<void(const ConnectionChange&)>;

    /// Records how a request went; the change to report, if any.
    std::optional<ConnectionChange> record(const RequestOutcome& outcome);
    /// Records how a request went, hands a change to `report`, and after a failure waits out
    /// the pause. True when `stop` was raised (before or during the wait); a request made while
    /// it was being raised is not recorded, since it was abandoned rather than failed.
    bool settle(const RequestOutcome& outcome, const Report& report, StopSignal& stop);
    /// The first half of `settle`: records how a request went and hands a change to `report`,
    /// without waiting. True when `stop` was raised (the request is then not recorded).
    bool track(const RequestOutcome& outcome, const Report& report, const StopSignal& stop);
    /// The second half of `settle`: waits out the pause due; true when `stop` was raised.
    bool wait(StopSignal& stop) const { return delay_.wait(stop); }

    /// Whether the last recorded try failed.
    bool failing() const { return failing_; }
    /// The pause due before the next try (zero after a usable reply).
    std::chrono::milliseconds pause() const { return delay_.current(); }

private:
    RetryDelay delay_;
    bool failing_ = false;
    ConnectionChange last_reported_;
};

} // namespace qinghe
