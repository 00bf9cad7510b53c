// The QR-code login: the login id and its picture, and the poll that waits for the phone.

#include "http/http_request.h"
#include "util/clock.h"
#include "util/codec.h"
#include "util/random.h"
#include "wechat/web_session.h"

#include <optional>

namespace qinghe {

namespace {

// The number that follows `marker` (spaces allowed around "="), when the reply has one.
std::optional<int> code_after(const Text& reply, std::string_view marker) {
    const std::size_t found = find_text(reply, marker);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(reply).substr(found + marker.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '=')) {
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') {
        return std::nullopt;
    }
    return static_cast<int>(leading_integer(rest.substr(0, 6)));
}

} // namespace

Bytes WebSession::fetch_qr_code(Text& uuid) {
    // The first visit only collects the web host's cookies; the login host decides the outcome.
    HttpVisitOptions visit;
    visit.new_cookies = &cookie;
    visit.cancel = cancel_;
    visit.ca_file = endpoints_.ca_file;
    http_visit("https://" + endpoints_.primary_web_host + "/", visit);

    const Text url =
        "https://" + endpoints_.login_host +
        "/jslogin?appid=yg924p59b5h35dxbnj&redirect_uri=https%3A%2F%2F" +
        endpoints_.primary_web_host +
        "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage&fun=new&lang=zh_CN&_=" + now_millis_text();
    WinHttpOptions login;
    login.cookies = &cookie;
    login.cancel = cancel_;
    login.ca_file = endpoints_.ca_file;
    HttpReply login_reply;
    const Text reply = http_visit_winhttp(url, login, &login_reply);
    last_outcome_ = transport_outcome(login_reply);
    if (!last_outcome_.usable()) {
        return {};
    }

    // The reply names its code after "window.QRLogin.code"; a reply without that marker is
    // judged by whether it mentions 200 at all.
    const std::optional<int> code = code_after(reply, "window.QRLogin.code");
    const bool ok = code ? *code == 200 : contains(reply, "200");
    const Text new_uuid = text_between(reply, "\"", "\"");
    if (!ok || new_uuid.empty()) {
        last_outcome_ = RequestOutcome::unusable_reply(
            code && *code != 200 ? "login id refused: code " + std::to_string(*code)
                                 : Text("no login id in the reply"));
        return {};
    }

    HttpVisitOptions image;
    image.cancel = cancel_;
    image.ca_file = endpoints_.ca_file;
    HttpReply picture = http_visit("https://" + endpoints_.qr_host + "/qrcode/" + new_uuid, image);
    // An error page is no picture: only the body of a whole 200 reply is the code's image.
    last_outcome_ = transport_outcome(picture);
    if (last_outcome_.usable() && picture.body.empty()) {
        last_outcome_ = RequestOutcome::unusable_reply("empty QR-code image");
    }
    if (!last_outcome_.usable()) {
        return {};
    }
    uuid = new_uuid;
    return std::move(picture.body);
}

int WebSession::poll_login(const Text& uuid, Text& login_cookie, Bytes& avatar) {
    const Text url = "https://" + endpoints_.login_host +
                     "/cgi-bin/mmwebwx-bin/login?loginicon=true&uuid=" + uuid +
                     "&tip=0&r=" + random_digits(9) + "&_=" + now_millis_text();
    HttpVisitOptions options;
    options.cookies = &login_cookie;
    options.cancel = cancel_;
    options.ca_file = endpoints_.ca_file;
    const HttpReply reply_bytes = http_visit(url, options);
    last_outcome_ = transport_outcome(reply_bytes);
    if (!last_outcome_.usable()) {
        return poll_failed;
    }
    const Text reply = to_text(reply_bytes.body);

    // The code is the number after "window.code="; the confirmation carries a ticket, a uuid
    // and a scan time, any of which may hold "408" or "201", so the digits elsewhere in the
    // reply must not decide. Only a reply without that marker falls back to a plain search.
    int code = poll_failed;
    if (const auto number = code_after(reply, "window.code")) {
        code = *number;
    } else if (contains(reply, "408")) {
        code = 408;
    } else if (contains(reply, "201")) {
        code = 201;
    } else if (contains(reply, "200")) {
        code = 200;
    }

    if (code == 201) {
        avatar = base64_decode(text_between(reply, "base64,", "'"));
    } else if (code == 200) {
        redirect_uri = text_between(reply, "redirect_uri=#引号", "#引号");
        web_host = text_between(redirect_uri, "//", "/");
        push_host = push_host_for(web_host, endpoints_);
        if (web_host.empty()) {
            last_outcome_ = RequestOutcome::unusable_reply("confirmation without a redirect");
        }
    } else if (code == poll_failed) {
        last_outcome_ = RequestOutcome::unusable_reply("no login code in the reply");
    } else if (code != 408 && code != 400) {
        // A code the driver cannot act on: asking again at once would only get it again.
        last_outcome_ = RequestOutcome::unusable_reply("login code " + std::to_string(code));
    }
    return code;
}

} // namespace qinghe
