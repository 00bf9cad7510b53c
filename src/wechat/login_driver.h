#pragma once

#include "util/stop_signal.h"
#include "util/text.h"
#include "wechat/connection_state.h"
#include "wechat/web_session.h"

namespace qinghe {

/// What the login driver shows and starts. Calls come from the driver's own thread; a window
/// implementation hands them to its UI thread.
class LoginPort {
public:
    virtual ~LoginPort() = default;
    /// A login QR code to show: at start and whenever the previous code has expired.
    virtual void show_qr_code(const Bytes& image, const Text& uuid) = 0;
    /// A new window title (GBK).
    virtual void set_title(const Text& title) = 0;
    /// The scanning account's avatar, as the server sent it, in place of the QR code.
    virtual void show_avatar(const Bytes& avatar) = 0;
    /// The server refused the confirmed login; `message` is its reason (GBK, may be empty).
    virtual void login_refused(const Text& message) = 0;
    /// The login servers stopped answering usably, still do not, or answer again.
    virtual void connection_changed(const ConnectionChange& change) = 0;
    /// The login is confirmed and the session holds its credentials: start monitoring. Runs on
    /// the driver's thread; the driver ends when it returns.
    virtual void start_monitoring() = 0;
};

/// The QR-code login: shows a code, polls until the phone confirms, then hands over to
/// monitoring. A new code replaces an expired one. After any request whose reply could not be
/// used (none, an HTTP error, garbage) the next try waits (1 s growing to 30 s) instead of
/// spinning, and the port hears when the connection is lost and when it is back. A poll that
/// brings nothing new (no scan, no confirmation) is followed by the next no sooner than a
/// second after it started, however quickly the server answers. Once the phone has confirmed,
/// the ticket page is asked for again (with the same pauses) while it gets no usable reply, for
/// up to `ticket_patience`; after that a fresh code is shown.
class LoginDriver {
public:
    /// How long a confirmed login's ticket page is asked for before the login starts over with
    /// a fresh code: the ticket in the redirect does not live long.
    static constexpr std::chrono::milliseconds default_ticket_patience{120000};

    LoginDriver(WebSession& session, LoginPort& port, StopSignal& stop);

    /// Fetches a fresh login QR code and shows it; false when none could be had.
    bool refresh_qr_code();
    /// Polls until the login is confirmed and monitoring has run (true) or `stop` is raised
    /// (false). Fetches a QR code first when none is showing.
    bool run();

    const Text& uuid() const { return uuid_; }
    /// Replaces `default_ticket_patience`; for a caller that knows its servers better.
    void set_ticket_patience(std::chrono::milliseconds patience) { ticket_patience_ = patience; }

private:
    /// What one round of the loop came to.
    enum class Round {
        progressed,  ///< something to act on came: the next round starts at once
        nothing_new, ///< the next round keeps the poll's floor
        logged_in,   ///< monitoring has run
        stopped,     ///< the stop signal was raised
    };

    /// Fetches and shows a fresh code.
    Round show_fresh_code();
    /// One login poll and what follows from its code.
    Round poll_once();
    /// Reads the confirmed login's ticket page, asking again while it gets no usable reply.
    Round take_ticket();
    /// Records how the last request went, reports a change of the connection and, after a
    /// failure, waits before the next try. True when the stop signal was raised.
    bool settle();

    WebSession& session_;
    LoginPort& port_;
    StopSignal& stop_;
    ConnectionTracker connection_;
    std::chrono::milliseconds ticket_patience_ = default_ticket_patience;
    Text uuid_;
    /// The session cookie as it was when the code was fetched; the polls send and update it.
    Text login_cookie_;
    Bytes avatar_;
    /// Whether the last poll of this code reported a scan, and the avatar it showed.
    bool scan_shown_ = false;
    Bytes shown_avatar_;
};

} // namespace qinghe
