// The monitoring steps of a working session: sync check, message sync and logout.

#include "http/http_request.h"
#include "util/clock.h"
#include "util/codec.h"
#include "util/json_document.h"
#include "util/random.h"
#include "wechat/sync_key.h"
#include "wechat/web_session.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace qinghe {

namespace {

// The number a decimal text starts with (0 when it starts with none), in every locale.
double number_of(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The request body: BaseRequest, SyncKey (Count and a List of Key/Val pairs) and rr, in that
// order, every number a JSON number. Built in one document, member by member.
Text sync_body(const WebSession& session) {
    JsonDocument body;
    body.set_value("BaseRequest", "{}", true);
    body.set_number("BaseRequest.Uin", number_of(session.wxuin));
    body.set_value("BaseRequest.Sid", session.wxsid, false);
    body.set_value("BaseRequest.Skey", session.skey, false);
    body.set_value("BaseRequest.DeviceID", new_device_id(), false);

    body.set_value("SyncKey", "{}", true);
    body.set_number("SyncKey.Count", static_cast<double>(std::count(session.sync_key.begin(),
                                                                    session.sync_key.end(), '_')));
    body.set_value("SyncKey.List", "[]", true);
    const std::vector<Text> pieces = split_text(session.sync_key, "|");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Text pair = "SyncKey.List[" + std::to_string(i) + "]";
        body.set_value(pair, "{}", true);
        body.set_number(pair + ".Key", number_of(text_before_first(pieces[i], "_")));
        body.set_number(pair + ".Val", number_of(text_after_last(pieces[i], "_")));
    }
    body.set_number("rr", number_of("-1728" + random_digits(6)));
    return body.to_text();
}

// Whether a text is a (possibly negative) decimal number.
bool is_number(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

bool WebSession::sync_check(int& has_new) {
    const Text url =
        "https://" + push_host + "/cgi-bin/mmwebwx-bin/synccheck?r=" + now_millis_text() +
        "&skey=" + replace_all(skey, "@", "%40") + "&sid=" + url_encode(wxsid, true, true) +
        "&uin=" + wxuin + "&deviceid=" + new_device_id() +
        "&synckey=" + replace_all(sync_key, "|", "%7C") + "&_=" + now_millis_text();
    Text headers = "Referer: https://" + web_host + "/";
    const HttpReply reply = session_request(url, 0, {}, &headers);
    if (!last_outcome_.usable()) {
        return true;
    }

    const Text text = utf8_to_gbk(reply.body);
    const Text retcode_text = text_between(text, "retcode:#引号", "#引号");
    if (!is_number(retcode_text)) {
        last_outcome_ = RequestOutcome::unusable_reply("no retcode in the reply");
        return true;
    }
    const long long retcode = leading_integer(retcode_text);
    if (is_session_gone_code(retcode)) {
        last_outcome_ =
            RequestOutcome::failed(RequestOutcome::Kind::session_ended, "retcode " + retcode_text);
        return false;
    }
    if (retcode != 0) {
        // Any other refusal (1205: asked too often, ...) is answered at once: asking again
        // without a pause would only make it worse.
        last_outcome_ = RequestOutcome::unusable_reply("retcode " + retcode_text);
        return true;
    }
    const long long selector = leading_integer(text_between(text, "selector:#引号", "#引号"));
    if (selector == 0) {
        has_new = 0;
    } else if (selector > 0) {
        has_new = 1;
    }
    return true;
}

bool WebSession::sync_messages(std::vector<WebMessage>& messages) {
    messages.clear();
    const Text url = "https://" + web_host + "/cgi-bin/mmwebwx-bin/webwxsync?sid=" + wxsid +
                     "&skey=" + skey + "&pass_ticket=" + pass_ticket;
    const HttpReply reply = session_request(url, 1, sync_body(*this), nullptr);
    if (!last_outcome_.usable()) {
        return true;
    }

    JsonDocument answer;
    const bool parsed = answer.parse(utf8_to_gbk(reply.body));
    last_outcome_ = keyed_reply_outcome(answer, parsed);
    if (!last_outcome_.usable()) {
        // The key stays where it was, so the messages of this reply, if any, come again with
        // the next usable one instead of being handed out without the key that moves past them.
        return true;
    }
    sync_key = sync_key_text(answer);

    const int count = std::max(0, answer.count("AddMsgList"));
    messages.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        WebMessage& message = messages[static_cast<std::size_t>(k)];
        const Text item = "AddMsgList[" + std::to_string(k) + "]";
        message.msg_id = answer.get_value(item + ".MsgId");
        // A 19-digit number: read as the JSON text holds it, never through a double.
        message.new_msg_id = answer.get_value(item + ".NewMsgId");
        message.from_user_name = answer.get_value(item + ".FromUserName");
        message.to_user_name = answer.get_value(item + ".ToUserName");
        message.msg_type = answer.get_value(item + ".MsgType");
        message.content = answer.get_value(item + ".Content");
        if (contains(message.content, "&lt;img length=")) {
            const Text image_url = "https://" + web_host +
                                   "/cgi-bin/mmwebwx-bin/webwxgetmsgimg?&MsgID=" + message.msg_id +
                                   "&skey=" + replace_all(skey, "@", "%40") + "&type=slave";
            HttpVisitOptions image;
            image.cookies = &cookie;
            image.cancel = cancel_;
            image.ca_file = endpoints_.ca_file;
            const HttpReply picture = http_visit(image_url, image);
            // An error page is no picture.
            if (transport_outcome(picture).usable()) {
                message.image = picture.body;
            }
        }
        if (message.msg_type == "37") {
            message.recommend_ticket = answer.get_value(item + ".RecommendInfo.Ticket");
            message.from_user_name = answer.get_value(item + ".RecommendInfo.UserName");
            message.recommend_nick_name = answer.get_value(item + ".RecommendInfo.NickName");
        }
        message.from_other = message.from_user_name == user_name ? 0 : 1;
    }
    return true;
}

void WebSession::logout() {
    const Text url =
        "https://" + web_host + "/cgi-bin/mmwebwx-bin/webwxlogout?redirect=1&type=0&skey=" + skey;
    // Not cancellable: logging out is what happens after the stop signal has been raised. It is
    // bounded instead, so that a server that never answers cannot hold up the exit.
    HttpVisitOptions options;
    options.method = 1;
    options.body = "sid=" + wxsid + "&uin=" + wxuin;
    options.cookies = &cookie;
    options.ca_file = endpoints_.ca_file;
    options.time_limit_ms = logout_time_limit_ms;
    last_outcome_ = transport_outcome(http_visit(url, options));
}

} // namespace qinghe
