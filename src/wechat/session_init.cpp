// From the confirmed login to a working session: the ticket page and the init request.

#include "http/cookie_text.h"
#include "http/http_request.h"
#include "util/codec.h"
#include "util/json_document.h"
#include "util/random.h"
#include "wechat/sync_key.h"
#include "wechat/web_session.h"

namespace qinghe {

namespace {

// The init request's headers: one block for the primary web host (in any letter case), another
// naming the web host for every other; the configured secondary web host is named as configured.
Text init_headers(const Text& web_host, const EndpointSettings& endpoints) {
    if (same_host(web_host, endpoints.primary_web_host)) {
        return "Host: " + endpoints.primary_web_host +
               "\r\nConnection: keep-alive"
               "\r\nAccept: application/json, text/plain, */*"
               "\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like "
               "Gecko) Chrome/51.0.2704.63 Safari/537.36"
               "\r\nContent-Type: application/json;charset=UTF-8"
               "\r\nReferer: https://" +
               endpoints.primary_web_host + "/";
    }
    const Text& host =
        same_host(web_host, endpoints.secondary_web_host) ? endpoints.secondary_web_host : web_host;
    return "Host:" + host + "\r\nOrigin:https://" + host + "\r\nReferer:https://" + host +
           "/?&lang=zh_CN\r\n"
           "User-Agent:Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/55.0.2883.87 Safari/537.36\r\n";
}

} // namespace

bool WebSession::fetch_login_ticket() {
    HttpObjectOptions options;
    options.cookies = &cookie;
    options.no_redirect = true;
    options.cancel = cancel_;
    options.ca_file = endpoints_.ca_file;
    const HttpReply reply = http_visit_object(redirect_uri, options);
    last_outcome_ = transport_outcome(reply);
    const Text page = last_outcome_.usable() ? utf8_to_gbk(reply.body) : Text();

    Text no_new_cookies;
    cookie_merge(cookie, no_new_cookies);

    if (!last_outcome_.usable()) {
        return false;
    }
    const Text ret = text_between(page, "<ret>", "</ret>");
    if (ret != "0") {
        // A page with a ret element refuses the login; anything else is no answer at all.
        if (ret.empty()) {
            last_outcome_ = RequestOutcome::unusable_reply("no ret in the ticket page");
            ticket_message.clear();
        } else {
            ticket_message = text_between(page, "<message>", "</message>");
        }
        return false;
    }
    ticket_message.clear();
    skey = text_between(page, "<skey>", "</skey>");
    wxsid = text_between(page, "<wxsid>", "</wxsid>");
    wxuin = text_between(page, "<wxuin>", "</wxuin>");
    pass_ticket = text_between(page, "<pass_ticket>", "</pass_ticket>");
    // The data ticket runs to the next ";" or, as the last cookie, to the end of the text.
    const Text marker = "webwx_data_ticket=";
    const std::size_t found = find_text(cookie, marker);
    webwx_data_ticket = found == std::string_view::npos
                            ? Text()
                            : text_before_first(cookie.substr(found + marker.size()) + ";", ";");
    return true;
}

void WebSession::init_session(Text& nick_name_out) {
    JsonDocument base;
    base.set_value("Uin", wxuin, false);
    base.set_value("Sid", wxsid, false);
    base.set_value("Skey", skey, false);
    base.set_value("DeviceID", new_device_id(), false);
    JsonDocument body;
    body.set_value("BaseRequest", base.to_text(), true);

    const Text url = "https://" + web_host + "/cgi-bin/mmwebwx-bin/webwxinit?r=-" +
                     random_digits(9) + "&lang=zh_CN&pass_ticket=" + pass_ticket;
    Text headers = init_headers(web_host, endpoints_);
    const HttpReply reply = session_request(url, 1, body.to_text(), &headers);

    if (last_outcome_.usable()) {
        JsonDocument answer;
        const bool parsed = answer.parse(utf8_to_gbk(reply.body));
        last_outcome_ = keyed_reply_outcome(answer, parsed);
        // Only a reply that starts the session may name it: a refusal or garbage would leave an
        // empty nickname and no sync key to watch with. The key replaces any earlier one, so
        // that an init that is tried again never doubles it.
        if (last_outcome_.usable()) {
            nick_name = answer.get_value("User.NickName");
            user_name = answer.get_value("User.UserName");
            signature = answer.get_value("User.Signature");
            client_version = answer.get_value("ClientVersion");
            sync_key = sync_key_text(answer);
        }
    }
    nick_name_out = nick_name;
}

} // namespace qinghe
