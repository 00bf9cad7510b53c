#pragma once

#include "util/stop_signal.h"
#include "util/text.h"
#include "wechat/connection_state.h"
#include "wechat/web_message.h"
#include "wechat/web_session.h"

#include <optional>
#include <vector>

namespace qinghe {

/// What the session monitor reports. Calls come from the monitoring thread; a window
/// implementation hands them to its UI thread, copying the arguments.
class MonitorPort {
public:
    virtual ~MonitorPort() = default;
    /// The session is initialised: the account's nickname and internal user name (GBK).
    virtual void logged_in(const Text& nick_name, const Text& user_name) = 0;
    /// New messages, in the server's order. Each message is handed over once.
    virtual void messages_received(const std::vector<WebMessage>& messages) = 0;
    /// The servers stopped answering usably, still do not, or answer again.
    virtual void connection_changed(const ConnectionChange& change) = 0;
};

/// Why monitoring ended.
enum class MonitorEnd {
    dropped, ///< the server ended the session
    stopped, ///< the stop signal was raised
};

/// The monitor's start and loop for a session that holds its login credentials: initialises the
/// session, reports the login, then watches (sync check after sync check, fetching the messages
/// whenever the push host says some wait) until the server ends the session or the stop signal
/// is raised. After any request whose reply could not be used the next try waits (1 s growing
/// to 30 s); an init that failed is tried again that way, and one that the server answers with
/// the session's end is a drop. A check that brought no messages (nothing waits, or the sync
/// came back empty) is followed by the next no sooner than a second after it started, however
/// quickly the push host answers; one that brought messages is followed at once.
class SessionMonitor {
public:
    SessionMonitor(WebSession& session, MonitorPort& port, StopSignal& stop);

    /// Runs on the calling thread until the session drops or `stop` is raised.
    MonitorEnd run();
    /// Whether the session was initialised and `logged_in` reported.
    bool logged_in() const { return logged_in_; }

private:
    void report(const ConnectionChange& change) { port_.connection_changed(change); }
    /// Inits until a usable reply; the end when monitoring cannot go on.
    std::optional<MonitorEnd> initialise();
    MonitorEnd watch();

    WebSession& session_;
    MonitorPort& port_;
    StopSignal& stop_;
    ConnectionTracker connection_;
    bool logged_in_ = false;
};

} // namespace qinghe
