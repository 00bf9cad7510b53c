/*
 * Holds the session's protocol texts and the plumbing its operations share. session_request sends
 * each working-session request with the session's cookies, cancel flag and CA file, and records
 * the transport's verdict in last_outcome_. The free functions map web hosts to push hosts and
 * build device ids and login addresses.
 */
#include "wechat/web_session.h"

#include "util/codec.h"
#include "util/random.h"

#include <utility>

namespace qinghe {

WebSession::WebSession(EndpointSettings endpoints) : endpoints_(std::move(endpoints)) {}

void WebSession::release() {
    // Clears every text field and resets the outcome to usable, so a released session reports no
    // leftover failure.
    for (Text* field : {&cookie, &redirect_uri, &push_host, &skey, &wxsid, &wxuin, &pass_ticket,
                        &webwx_data_ticket, &web_host, &nick_name, &user_name, &signature,
                        &client_version, &sync_key, &ticket_message}) {
        field->clear();
    }
    last_outcome_ = RequestOutcome::good();
}

HttpReply WebSession::session_request(const Text& url, int method, const Text& body,
                                      Text* headers) {
    HttpVisitOptions options;
    options.method = method;
    options.body = gbk_to_utf8(body);
    options.cookies = &cookie;
    options.headers = headers;
    options.cancel = cancel_;
    options.ca_file = endpoints_.ca_file;
    HttpReply reply = http_visit(url, options);
    // This is only the transport's verdict; init_session overwrites it with the content's verdict
    // once it has parsed the body.
    last_outcome_ = transport_outcome(reply);
    return reply;
}

bool same_host(std::string_view a, std::string_view b) {
    // Equal length plus a case-insensitive prefix match compares the whole names: "a.B" matches
    // "A.b", but "a.b:443" does not match "a.b".
    return a.size() == b.size() && starts_with(a, b, true);
}

Text push_host_for(const Text& web_host, const EndpointSettings& endpoints) {
    if (same_host(web_host, endpoints.primary_web_host)) {
        return endpoints.primary_push_host;
    }
    // An empty host (a redirect without one) keeps the secondary push host rather than a name
    // that cannot be reached.
    if (web_host.empty() || same_host(web_host, endpoints.secondary_web_host)) {
        return endpoints.secondary_push_host;
    }
    // Any other host, such as "web.host", gives "webpush.web.host".
    return "webpush." + web_host;
}

Text new_device_id() {
    return "e" + random_digits(15);
}

Text login_address(const Text& uuid) {
    return "https://login.weixin.qq.com/l/" + uuid;
}

} // namespace qinghe
