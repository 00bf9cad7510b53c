#pragma once

#include "http/endpoint_settings.h"
#include "http/http_request.h"
#include "util/text.h"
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
    /// True when the last operation's main request got no reply at all (network down, time-out,
    /// refused connection), as opposed to a reply the operation did not like.
    bool last_request_failed() const { return last_request_failed_; }
    const EndpointSettings& endpoints() const { return endpoints_; }

    /// Empties every field.
    void release();
    /// A deep copy of the record.
    WebSession copy() const { return *this; }

    /// Visits the web host for its cookies, asks for a login id and returns the login QR-code
    /// image; empty on failure, in which case `uuid` is left alone.
    Bytes fetch_qr_code(Text& uuid);
    /// One login poll: 408 (nothing yet), 201 (scanned; `avatar` set), 200 (confirmed; the
    /// redirect and hosts set), 400 (the code expired), another server code, or 0 when the
    /// reply holds no code.
    int poll_login(const Text& uuid, Text& cookie, Bytes& avatar);
    /// A copy of the cookie text.
    Text cookie_text() const { return cookie; }

    /// Reads the ticket page of the confirmed login and stores the credentials; false when the
    /// page did not report success (`ticket_message` then holds the server's reason).
    bool fetch_login_ticket();
    /// Announces the client and reads the account's names and first sync key.
    void init_session(Text& nick_name_out);

    /// Asks the push host whether messages wait. False only when the session has ended on the
    /// server (retcode 1101); otherwise `has_new` becomes 0 or 1 from the selector.
    bool sync_check(int& has_new);
    /// Fetches the waiting messages into `messages` (replacing what it held) and refreshes the
    /// sync key. Always true.
    bool sync_messages(std::vector<WebMessage>& messages);
    /// Ends the web session on the server; failures are ignored.
    void logout();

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
    /// cancel flag rises, and records whether a reply came. `body` is GBK and goes out as UTF-8.
    HttpReply session_request(const Text& url, int method, const Text& body, Text* headers);

    EndpointSettings endpoints_;
    const std::atomic<bool>* cancel_ = nullptr;
    bool last_request_failed_ = false;
};

/// A fresh device id: "e" and 15 random digits.
Text new_device_id();
/// The login address that a login QR code encodes.
Text login_address(const Text& uuid);

} // namespace qinghe
