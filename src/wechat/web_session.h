#pragma once

#include "http/endpoint_settings.h"
#include "http/http_request.h"
#include "util/text.h"
#include "wechat/request_outcome.h"
#include "wechat/web_message.h"

#include <atomic>
#include <vector>

namespace qinghe {

/// The one WeChat web session of the program: every text the protocol hands out and one
/// operation per protocol step. Operations block for their requests and report failure through
/// their results. One thread uses a session at a time.
class WebSession {
public:
    /// Login poll results besides the server's own codes.
    static constexpr int poll_failed = 0;

    explicit WebSession(EndpointSettings endpoints = default_endpoints());

    /// Requests made from now on are abandoned as soon as `flag` is raised (null: never).
    void set_cancel_flag(const std::atomic<bool>* flag) { cancel_ = flag; }
    /// How the main request of the last operation went: a usable reply, no reply (with the
    /// transport's reason), an unusable one (with a short reason), or the session's end.
    const RequestOutcome& last_outcome() const { return last_outcome_; }
    const EndpointSettings& endpoints() const { return endpoints_; }

    /// Empties every field.
    void release();
    /// A deep copy of the record.
    WebSession copy() const { return *this; }

    /// Visits the web host for its cookies, asks for a login id and returns the login QR-code
    /// image; empty on failure (no login id, or no picture in a 200 reply), in which case `uuid`
    /// is left alone.
    Bytes fetch_qr_code(Text& uuid);
    /// One login poll: 408 (nothing yet), 201 (scanned; `avatar` set), 200 (confirmed; the
    /// redirect and hosts set), 400 (the code expired), another server code, or 0 when no 200
    /// reply with a code came. Only 408, 201, 400 and a 200 with its redirect are usable.
    int poll_login(const Text& uuid, Text& cookie, Bytes& avatar);
    /// A copy of the cookie text.
    Text cookie_text() const { return cookie; }

    /// Reads the ticket page of the confirmed login and stores the credentials; false when the
    /// page did not report success. A page that refused the login is a usable reply
    /// (`ticket_message` then holds the server's reason); any other failure is not.
    bool fetch_login_ticket();
    /// Announces the client and reads the account's names and first sync key. Only a usable
    /// reply (Ret 0 with a sync key) changes the session; `nick_name_out` receives the session's
    /// nickname either way. The outcome tells a failure from a session the server has ended.
    void init_session(Text& nick_name_out);

    /// Asks the push host whether messages wait. False only when the server says the session is
    /// gone (retcode 1100, 1101 or 1102); after a usable reply `has_new` becomes 0 or 1 from the
    /// selector, after any other it is left alone.
    bool sync_check(int& has_new);
    /// Fetches the waiting messages into `messages` (replacing what it held) and refreshes the
    /// sync key. Messages come only from a usable reply (Ret 0 with a sync key), so that the
    /// ones of a reply whose key is not taken are fetched again rather than twice. Always true.
    bool sync_messages(std::vector<WebMessage>& messages);
    /// Ends the web session on the server, giving up after `logout_time_limit_ms`; failures
    /// are ignored.
    void logout();

    /// How long `logout` may take: it runs while the program exits.
    static constexpr long logout_time_limit_ms = 5000;

    // The session's texts, as the protocol hands them out.
    Text cookie;
    Text redirect_uri;
    Text push_host;
    Text skey;
    Text wxsid;
    Text wxuin;
    Text pass_ticket;
    Text webwx_data_ticket;
    Text web_host;
    Text nick_name;
    Text user_name;
    Text signature;
    Text client_version;
    Text sync_key;
    /// The ticket page's message when it refused the login.
    Text ticket_message;

private:
    /// A request of the working session: sends and updates `cookie`, is abandoned when the
    /// cancel flag rises, and records what the transport says of the reply in the outcome.
    /// `body` is GBK and goes out as UTF-8.
    HttpReply session_request(const Text& url, int method, const Text& body, Text* headers);

    EndpointSettings endpoints_;
    const std::atomic<bool>* cancel_ = nullptr;
    RequestOutcome last_outcome_;
};

/// The push host of a web host: the configured one for the primary and the secondary web host
/// (host names compared without regard to letter case), "webpush." + the host for any other.
Text push_host_for(const Text& web_host, const EndpointSettings& endpoints);
/// Whether two host names (with optional ports) are the same, ignoring ASCII letter case.
bool same_host(std::string_view a, std::string_view b);

/// A fresh device id: "e" and 15 random digits.
Text new_device_id();
/// The login address that a login QR code encodes.
Text login_address(const Text& uuid);

} // namespace qinghe
