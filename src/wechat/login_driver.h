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
/// spinning, and the port hears when the connection is lost and when it is back.
class LoginDriver {
public:
    LoginDriver(WebSession& session, LoginPort& port, StopSignal& stop);

    /// Fetches a fresh login QR code and shows it; false when none could be had.
    bool refresh_qr_code();
    /// Polls until the login is confirmed and monitoring has run (true) or `stop` is raised
    /// (false). Fetches a QR code first when none is showing.
    bool run();

    const Text& uuid() const { return uuid_; }

private:
    WebSession& session_;
    LoginPort& port_;
    StopSignal& stop_;
    Text uuid_;
    /// The session cookie as it was when the code was fetched; the polls send and update it.
    Text login_cookie_;
    Bytes avatar_;
};

} // namespace qinghe
