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
// order, every number a JSON number.
Text sync_body(const WebSession& session) {
    JsonDocument base;
    base.set_number("Uin", number_of(session.wxuin));
    base.set_value("Sid", session.wxsid, false);
    base.set_value("Skey", session.skey, false);
    base.set_value("DeviceID", new_device_id(), false);

    JsonDocument list;
    list.reset(5);
    const std::vector<Text> pieces = split_text(session.sync_key, "|");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        JsonDocument pair;
        pair.set_number("Key", number_of(text_before_first(pieces[i], "_")));
        pair.set_number("Val", number_of(text_after_last(pieces[i], "_")));
        list.set_item(static_cast<int>(i), pair.to_text(), true);
    }
    JsonDocument key;
    key.set_number("Count", static_cast<double>(
                                std::count(session.sync_key.begin(), session.sync_key.end(), '_')));
    key.set_value("List", list.to_text(), true);

    JsonDocument body;
    body.set_value("BaseRequest", base.to_text(), true);
    body.set_value("SyncKey", key.to_text(), true);
    body.set_number("rr", number_of("-1728" + random_digits(6)));
    return body.to_text();
}

// retcode values with which the push host says this session can no longer receive messages:
// 1100 logged out on the phone (or the wrong push host), 1101 session ended, 1102 cookies
// missing. The server answers them at once, every time.
bool session_gone(long long retcode) {
    return retcode == 1100 || retcode == 1101 || retcode == 1102;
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

    const Text text = utf8_to_gbk(reply.body);
    const long long selector = leading_integer(text_between(text, "selector:#引号", "#引号"));
    const long long retcode = leading_integer(text_between(text, "retcode:#引号", "#引号"));
    if (session_gone(retcode)) {
        return false;
    }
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

    JsonDocument answer;
    answer.parse(utf8_to_gbk(reply.body));
    const int count = std::max(0, answer.count("AddMsgList"));
    messages.resize(static_cast<std::size_t>(count));

    // A reply without a sync key never erases the one the session holds.
    if (Text fresh = sync_key_text(answer); !fresh.empty()) {
        sync_key = std::move(fresh);
    }

    for (int k = 0; k < count; ++k) {
        WebMessage& message = messages[static_cast<std::size_t>(k)];
        const Text item = "AddMsgList[" + std::to_string(k) + "]";
        message.from_user_name = answer.get_value(item + ".FromUserName");
        message.to_user_name = answer.get_value(item + ".ToUserName");
        message.msg_type = answer.get_value(item + ".MsgType");
        message.content = answer.get_value(item + ".Content");
        if (contains(message.content, "&lt;img length=")) {
            const Text image_url =
                "https://" + web_host +
                "/cgi-bin/mmwebwx-bin/webwxgetmsgimg?&MsgID=" + answer.get_value(item + ".MsgId") +
                "&skey=" + replace_all(skey, "@", "%40") + "&type=slave";
            HttpVisitOptions image;
            image.cookies = &cookie;
            image.cancel = cancel_;
            image.ca_file = endpoints_.ca_file;
            message.image = http_visit(image_url, image).body;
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
    // Not cancellable: logging out is what happens after the stop signal has been raised.
    HttpVisitOptions options;
    options.method = 1;
    options.body = "sid=" + wxsid + "&uin=" + wxuin;
    options.cookies = &cookie;
    options.ca_file = endpoints_.ca_file;
    last_request_failed_ = !http_visit(url, options).received;
}

} // namespace qinghe
