/*
 * Simulates a web chat server's login and message-sync HTTP API over one shared SimState, with one
 * handler per path. Every request passes through `logged`, which applies the configured delay,
 * lets a pending fault replace or spoil the answer, runs the handler and appends a RequestRecord
 * to the state's log. Handlers hold state.mutex while they read or write the state. The long polls
 * (login_poll, synccheck, black-hole faults) wait on state.changed, which releases the mutex until
 * a signal or their deadline. A client goes through jslogin, qrcode, the login poll,
 * webwxnewloginpage, webwxinit, then synccheck and webwxsync, and finally webwxlogout.
 */
#include "wechat_routes.h"

#include "qr_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <openssl/ssl.h>
#include <optional>
#include <thread>

namespace qinghe::sim {

namespace {

using httplib::Request;
using httplib::Response;
using Lock = std::unique_lock<std::mutex>;
/// A handler fills the response for a request to the endpoint `role` and returns the outcome
/// for the request log.
using Handler = std::function<std::string(Role role, const Request&, Response&)>;
/// The endpoint a request was made to.
using RoleOf = std::function<Role(const Request&)>;

// Path prefix shared by the login poll and by every web and push endpoint; it is also used to
// build icon URLs and redirects.
const char* const mm = "/cgi-bin/mmwebwx-bin/";

// True for the three web endpoints, whichever host they stand for; push endpoints are tested
// separately by is_push.
bool is_web(Role role) {
    return role == Role::primary_web || role == Role::secondary_web || role == Role::other_web;
}

bool is_push(Role role) {
    return role == Role::primary_push || role == Role::secondary_push || role == Role::other_push;
}

// Maps a session's web host to the push host that belongs with it. The default case sends
// secondary_web, and any other role, to secondary_push.
Role push_role_for(Role web_role) {
    switch (web_role) {
    case Role::primary_web:
        return Role::primary_push;
    case Role::other_web:
        return Role::other_push;
    default:
        return Role::secondary_push;
    }
}

// Compares two host names ASCII case-insensitively, so "WEBPUSH.x" equals "webpush.x"; strings of
// different lengths never match. The casts to unsigned char keep std::tolower defined for bytes
// above 127.
bool same_host(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "Mon, 31-Dec-2018 11:12:21 GMT", `seconds` from now.
std::string cookie_expiry(long long seconds) {
    // Seconds are added to the simulator's unix_time(), so cookie_expiry(86400) gives the moment
    // one day after now, formatted in UTC by the reentrant gmtime_r.
    const std::time_t t = static_cast<std::time_t>(unix_time() + seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    // The 64-byte buffer holds the roughly 29-character result with room to spare.
    std::strftime(buffer, sizeof buffer, "%a, %d-%b-%Y %H:%M:%S GMT", &tm);
    return buffer;
}

// Every cookie set this way gets Path=/ and the Secure attribute; the cookies set by home_page are
// written by hand and lack Secure.
void set_cookie(Response& res, const std::string& name, const std::string& value,
                const std::string& domain, long long lifetime) {
    res.set_header("Set-Cookie", name + "=" + value + "; Domain=" + domain +
                                     "; Path=/; Expires=" + cookie_expiry(lifetime) + "; Secure");
}

// Accepts exactly 16 characters: an 'e' followed by 15 ASCII digits, for example
// "e123456789012345". An empty id or one with a letter after the 'e' fails.
bool valid_device_id(const std::string& id) {
    if (id.size() != 16 || id[0] != 'e') {
        return false;
    }
    for (std::size_t i = 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') {
            return false;
        }
    }
    return true;
}

// Turns a BaseRequest field into text for comparison with the session. Strings pass through
// unchanged and integers become their digits, so Uin 123 and "123" give the same text. Any other
// type becomes "<type>", which then shows up in the mismatch reason.
std::string json_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return value.dump();
    }
    return "<" + std::string(value.type_name()) + ">";
}

/// How a request's credentials compare with the session.
enum class Check { ok, no_session, ended, wrong_host, bad_credentials, bad_cookie };

// Credentials taken from one request. has_pass_ticket decides whether pass_ticket is compared at
// all; the cookie header is parsed only inside check_credentials.
struct Given {
    std::string skey, sid, uin, pass_ticket;
    bool has_pass_ticket = false;
    std::string cookie_header;
};

// The checks run in a fixed order and the first failure sets `reason` and decides the result:
// session present, not ended, right host, then skey, sid and uin, then pass_ticket, then the wxsid
// and wxuin cookies. Callers map the results onto different error codes, so reordering them
// changes what clients see.
Check check_credentials(const SimState& state, Role role, const Given& given, std::string& reason) {
    const Session& s = state.session;
    if (!s.exists) {
        reason = "no session has logged in";
        return Check::no_session;
    }
    if (s.ended()) {
        reason = "the session is " + s.phase;
        return Check::ended;
    }
    // A web request must come to the session's own web host and a push request to the matching
    // push host, so a session logged in on primary_web is refused on secondary_push.
    const Role expected = is_web(role) ? s.web_role : push_role_for(s.web_role);
    if (role != expected) {
        reason = std::string("wrong host: the session's is ") + role_key(expected);
        return Check::wrong_host;
    }
    if (given.skey != s.skey) {
        reason = "wrong skey \"" + given.skey + "\"";
        return Check::bad_credentials;
    }
    if (given.sid != s.wxsid) {
        reason = "wrong sid \"" + given.sid + "\"";
        return Check::bad_credentials;
    }
    if (given.uin != s.wxuin) {
        reason = "wrong uin \"" + given.uin + "\"";
        return Check::bad_credentials;
    }
    // Both sides are percent-decoded, so an encoded ticket in a URL matches the raw one stored in
    // the session.
    if (given.has_pass_ticket &&
        percent_decode(given.pass_ticket) != percent_decode(s.pass_ticket)) {
        reason = "wrong pass_ticket \"" + given.pass_ticket + "\"";
        return Check::bad_credentials;
    }
    const auto cookies = parse_cookies(given.cookie_header);
    // Each cookie must be present and equal to the session's value; a missing wxsid is reported
    // before a wrong wxuin is.
    for (const auto& [name, value] : {std::pair{"wxsid", s.wxsid}, std::pair{"wxuin", s.wxuin}}) {
        const auto it = cookies.find(name);
        if (it == cookies.end()) {
            reason = std::string("cookie ") + name + " missing";
            return Check::bad_cookie;
        }
        if (it->second != value) {
            reason = std::string("cookie ") + name + " is \"" + it->second + "\"";
            return Check::bad_cookie;
        }
    }
    return Check::ok;
}

/// The sync key of a request ("1_100|2_200" or the JSON object), as key → value.
std::map<int, long long> sync_key_from_text(const std::string& text) {
    // Splits on '|' and then on the first '_' of each piece: "1_100|2_200" gives {1: 100, 2: 200}.
    // Pieces without '_' are skipped, a repeated key keeps its last value, non-numeric text parses
    // as 0, and an empty string gives an empty map.
    std::map<int, long long> key;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string piece = text.substr(start, end - start);
        const auto bar = piece.find('_');
        if (bar != std::string::npos) {
            key[std::atoi(piece.substr(0, bar).c_str())] =
                std::atoll(piece.substr(bar + 1).c_str());
        }
        // After the last piece end equals the size, so start moves past it and the loop ends; a
        // trailing '|' adds nothing.
        start = end + 1;
    }
    return key;
}

// Builds the JavaScript assignment a synccheck answer consists of, for example retcode "0" and
// selector "2".
std::string synccheck_reply(const std::string& retcode, const std::string& selector) {
    return "window.synccheck={retcode:\"" + retcode + "\",selector:\"" + selector + "\"}";
}

// ---- handlers ---------------------------------------------------------------------------

std::string home_page(SimState& state, const Request&, Response& res) {
    // The home page sets its cookies on the loopback address. A fresh 32-hex-digit wxuvid is drawn
    // under the mutex because random_hex works on shared state.
    const std::string domain = "127.0.0.1";
    std::string uvid;
    {
        Lock lock(state.mutex);
        uvid = state.random_hex(32);
    }
    // wxuvid lasts ten years; the three settings cookies below last one year.
    res.set_header("Set-Cookie", "wxuvid=" + uvid + "; Domain=" + domain +
                                     "; Path=/; Expires=" + cookie_expiry(10LL * 365 * 86400));
    res.set_header("Set-Cookie", "mm_lang=zh_CN; Domain=" + domain +
                                     "; Path=/; Expires=" + cookie_expiry(365LL * 86400));
    res.set_header("Set-Cookie", "MM_WX_NOTIFY_STATE=1; Domain=" + domain +
                                     "; Path=/; Expires=" + cookie_expiry(365LL * 86400));
    res.set_header("Set-Cookie", "MM_WX_SOUND_STATE=1; Domain=" + domain +
                                     "; Path=/; Expires=" + cookie_expiry(365LL * 86400));
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>微信网页版"
                    "</title></head><body><div class=\"login\">扫描二维码登录微信</div>"
                    "</body></html>\n",
                    "text/html; charset=UTF-8");
    return "cookies set";
}

// Refuses unless appid, redirect_uri and fun are present and non-empty and fun is exactly "new".
// The first one missing is named in the log, for example "refused: missing fun=new".
std::string jslogin(SimState& state, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    std::string missing;
    for (const char* name : {"appid", "redirect_uri", "fun"}) {
        if (q.count(name) == 0 || q.at(name).empty()) {
            missing = name;
            break;
        }
    }
    if (missing.empty() && q.at("fun") != "new") {
        missing = "fun=new";
    }
    if (!missing.empty()) {
        res.set_content("window.QRLogin.code = 400; window.QRLogin.error = \"param error\";",
                        "text/javascript");
        return "refused: missing " + missing;
    }
    // The mutex is held across new_login_code so the new code is registered in the shared state
    // before its uuid is returned.
    Lock lock(state.mutex);
    const std::string uuid = state.new_login_code();
    res.set_content("window.QRLogin.code = 200; window.QRLogin.uuid = \"" + uuid + "\";",
                    "text/javascript");
    return "uuid " + uuid;
}

std::string qrcode(SimState& state, const Request& req, Response& res) {
    // The uuid comes from the regex group of "/qrcode/(.+)" and is percent-decoded before lookup.
    const std::string uuid = percent_decode(req.matches[1].str());
    {
        Lock lock(state.mutex);
        // The lock is released before the PNG is rendered; only the existence check needs the
        // state.
        if (state.codes.count(uuid) == 0) {
            res.status = 404;
            res.set_content("uuid not found", "text/plain");
            return "refused: unknown uuid " + uuid;
        }
    }
    // The QR image encodes a fixed URL ending in the uuid.
    const std::string png = qr_png("https://login.weixin.qq.com/l/" + uuid);
    res.set_content(png, "image/png");
    return "QR code of " + uuid;
}

// Long-polls one login code. Each pass of the loop, made under the mutex, looks at expiry first,
// then one pending scan (201), then one pending confirmation (200 with the redirect). A poll that
// finds both a scan and a confirmation pending answers 201, and the next poll answers 200. With
// nothing pending it waits until the hold deadline, then answers 408.
std::string login_poll(SimState& state, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    const std::string uuid = q.count("uuid") != 0 ? q.at("uuid") : "";
    const bool with_icon = q.count("loginicon") != 0 && q.at("loginicon") == "true";
    auto answer = [&res](const std::string& body) { res.set_content(body, "text/javascript"); };

    Lock lock(state.mutex);
    if (state.codes.count(uuid) == 0) {
        answer("window.code=400;");
        return "400: unknown uuid \"" + uuid + "\"";
    }
    // The reference stays valid across the waits below only while this uuid's entry remains in
    // state.codes; expired codes are marked through code.expired.
    LoginCode& code = state.codes.at(uuid);
    // login_hold_s is a double in seconds, so a setting of 2.5 gives a deadline 2500 ms ahead.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(state.settings.login_hold_s));
    for (;;) {
        state.expire_old_codes();
        if (code.expired) {
            answer("window.code=400;");
            return "400: code expired";
        }
        if (code.scans_pending > 0) {
            // Each pending scan is consumed by exactly one poll, so two scans produce two 201
            // answers on successive polls.
            --code.scans_pending;
            if (with_icon) {
                // With loginicon=true the 201 answer carries a generated 96×96 JPEG as a base64
                // data URL.
                answer("window.code=201;window.userAvatar = 'data:img/jpg;base64," +
                       base64_encode(sample_jpeg(96, 96, 7)) + "';");
            } else {
                answer("window.code=201;");
            }
            return "201: scanned";
        }
        if (code.confirms_pending > 0) {
            --code.confirms_pending;
            // The redirect points at the web host chosen for this code, carrying its ticket, its
            // uuid and its scan time, which is what ticket_page checks next.
            const std::string redirect = "https://" + state.host(code.web_role) + mm +
                                         "webwxnewloginpage?ticket=" + code.ticket +
                                         "&uuid=" + uuid +
                                         "&lang=zh_CN&scan=" + std::to_string(code.scan_time);
            answer("window.code=200;window.redirect_uri=\"" + redirect + "\";");
            return "200: confirmed, ticket " + code.ticket;
        }
        // The shutdown and timeout checks come after the event checks, so an event that is already
        // pending is still delivered when the deadline has passed.
        if (state.stopping || Clock::now() >= deadline) {
            answer("window.code=408;");
            return state.stopping ? "408: shutting down" : "408: nothing happened";
        }
        // Waking at the earlier of the hold deadline and the code's expiry lets the next pass
        // report the expiry on time instead of sleeping through it.
        const auto expiry =
            code.created + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(state.settings.code_lifetime_s));
        state.changed.wait_until(lock, std::min(deadline, expiry));
    }
}

// Exchanges a confirmed ticket for a session. The ticket must belong to the uuid and can be used
// only once. Any mismatch or reuse answers ret -14.
std::string ticket_page(SimState& state, Role role, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    const std::string uuid = q.count("uuid") != 0 ? q.at("uuid") : "";
    const std::string ticket = q.count("ticket") != 0 ? percent_decode(q.at("ticket")) : "";
    auto refuse = [&res](const std::string& ret, const std::string& message) {
        res.set_content("<error><ret>" + ret + "</ret><message>" + message + "</message></error>",
                        "text/plain;charset=utf-8");
    };
    Lock lock(state.mutex);
    const auto it = state.codes.find(uuid);
    // A code with an empty ticket is refused even when the request also carries an empty ticket,
    // so an unconfirmed code can never log in.
    if (it == state.codes.end() || it->second.ticket.empty() || it->second.ticket != ticket) {
        refuse("-14", "ticket error");
        return "-14: ticket \"" + ticket + "\" does not belong to uuid \"" + uuid + "\"";
    }
    LoginCode& code = it->second;
    if (code.ticket_used) {
        refuse("-14", "ticket error");
        return "-14: ticket already used";
    }
    // The ticket is marked used before the one-shot refusal below, so a refused login also
    // consumes the ticket.
    code.ticket_used = true;
    // refuse_next_login is cleared on use, so only the next login after it is set answers 1203.
    if (state.refuse_next_login) {
        state.refuse_next_login = false;
        refuse("1203",
               "为了你的帐号安全，此微信号已不允许登录网页微信。你可以使用Windows微信或Mac微信在"
               "电脑端登录。Windows微信下载地址：https://pc.weixin.qq.com  Mac微信下载地址："
               "https://mac.weixin.qq.com");
        return "1203: web login refused on command";
    }
    // start_session replaces whatever session existed, which makes earlier credentials fail
    // check_credentials. notify then wakes any request waiting on the state.
    state.start_session(role);
    state.notify();
    const Session& s = state.session;
    const std::string here = "127.0.0.1";
    // 86400 / 2 makes these cookies last 43200 seconds (twelve hours); webwxuvid and
    // webwx_auth_ticket use the ten-year lifetime.
    const long long day = 86400 / 2;
    const long long decade = 10LL * 365 * 86400;
    set_cookie(res, "wxuin", s.wxuin, here, day);
    set_cookie(res, "wxsid", s.wxsid, here, day);
    set_cookie(res, "wxloadtime", std::to_string(unix_time()), here, day);
    set_cookie(res, "mm_lang", "zh_CN", here, day);
    // webwx_data_ticket is the one cookie scoped to the ".qq.com" domain rather than the loopback
    // host.
    set_cookie(res, "webwx_data_ticket", s.webwx_data_ticket, ".qq.com", day);
    set_cookie(res, "webwxuvid", s.uvid, here, decade);
    set_cookie(res, "webwx_auth_ticket", s.auth_ticket, here, decade);
    res.set_header("Strict-Transport-Security", "max-age=31536000 ; includeSubDomains");
    // A successful answer reuses the <error> wrapper with ret 0 and carries the four credentials
    // every later request must echo.
    res.set_content("<error><ret>0</ret><message></message><skey>" + s.skey + "</skey><wxsid>" +
                        s.wxsid + "</wxsid><wxuin>" + s.wxuin + "</wxuin><pass_ticket>" +
                        s.pass_ticket + "</pass_ticket><isgrayscale>1</isgrayscale></error>",
                    "text/plain;charset=utf-8");
    return "0: logged in, uin " + s.wxuin;
}

// Builds one contact entry with fixed defaults. A verify_flag of 24 also sets KeyWord to "gh_".
// Its icon URL embeds the user name and the session skey.
Json contact(const std::string& user_name, const std::string& nick, const std::string& signature,
             int verify_flag, const std::string& alias, const std::string& skey) {
    return Json{{"Uin", 0},
                {"UserName", user_name},
                {"NickName", nick},
                {"HeadImgUrl", std::string(mm) + "webwxgeticon?seq=620802813&username=" +
                                   user_name + "&skey=" + skey},
                {"ContactFlag", 3},
                {"MemberCount", 0},
                {"MemberList", Json::array()},
                {"RemarkName", ""},
                {"HideInputBarFlag", 0},
                {"Sex", 0},
                {"Signature", signature},
                {"VerifyFlag", verify_flag},
                {"OwnerUin", 0},
                {"PYInitial", ""},
                {"PYQuanPin", ""},
                {"RemarkPYInitial", ""},
                {"RemarkPYQuanPin", ""},
                {"StarFriend", 0},
                {"AppAccountFlag", 0},
                {"Statues", 0},
                {"AttrStatus", 0},
                {"Province", "广东"},
                {"City", "深圳"},
                {"Alias", alias},
                {"SnsFlag", 0},
                {"UniFriend", 0},
                {"DisplayName", ""},
                {"ChatRoomId", 0},
                {"KeyWord", verify_flag == 24 ? "gh_" : ""},
                {"EncryChatRoomId", ""}};
}

// With a null session every identifying field is empty or zero, while fixed fields such as Sex 1
// and SnsFlag 49 stay as they are. The Uin is the session's decimal wxuin read as a number.
Json user_json(const Session* s, const std::string& nick) {
    return Json{{"Uin", s != nullptr ? std::atoll(s->wxuin.c_str()) : 0},
                {"UserName", s != nullptr ? s->user_name : ""},
                {"NickName", s != nullptr ? nick : ""},
                {"HeadImgUrl", s != nullptr ? std::string(mm) + "webwxgeticon?seq=1980801123" +
                                                  "&username=" + s->user_name + "&skey=" + s->skey
                                            : ""},
                {"RemarkName", ""},
                {"PYInitial", ""},
                {"PYQuanPin", ""},
                {"RemarkPYInitial", ""},
                {"RemarkPYQuanPin", ""},
                {"HideInputBarFlag", 0},
                {"StarFriend", 0},
                {"Sex", 1},
                {"Signature", s != nullptr ? "扫码付款，到账即报" : ""},
                {"AppAccountFlag", 0},
                {"VerifyFlag", 0},
                {"ContactFlag", 0},
                {"WebWxPluginSwitch", 0},
                {"HeadImgFlag", 1},
                {"SnsFlag", 49}};
}

// Only ret 0 fills in the session. Any other ret, as for 1100 or 1101, gives an empty contact
// list, an empty sync key and a blank user, so a refused init reveals nothing about the session.
Json init_reply(const SimState& state, int ret) {
    const Session* s = ret == 0 ? &state.session : nullptr;
    // A logged-in session always gets the same four contacts, in this order.
    Json contacts = Json::array();
    if (s != nullptr) {
        contacts.push_back(contact(s->pay_user_name, "微信支付", "微信支付凭证及商户消息通知", 24,
                                   "wxzhifu", s->skey));
        contacts.push_back(contact(s->merchant_user_name, "微信收款助手", "微信收款码到账提醒", 24,
                                   "gh_f0a92aa7146c", s->skey));
        contacts.push_back(contact(s->friend_user_name, "老王", "", 0, "", s->skey));
        contacts.push_back(contact("filehelper", "文件传输助手", "", 0, "", s->skey));
    }
    Json reply;
    reply["BaseResponse"] = Json{{"Ret", ret}, {"ErrMsg", ""}};
    reply["Count"] = contacts.size();
    reply["ContactList"] = contacts;
    reply["SyncKey"] =
        s != nullptr ? s->sync_key_json(0, false) : Json{{"Count", 0}, {"List", Json::array()}};
    reply["User"] = user_json(s, state.settings.nick);
    // ChatSet is a comma-separated list ending in a comma, naming filehelper and the friend.
    reply["ChatSet"] = s != nullptr ? "filehelper," + s->friend_user_name + "," : "";
    reply["SKey"] = s != nullptr ? s->skey : "";
    reply["ClientVersion"] = s != nullptr ? 369299473 : 0;
    reply["SystemTime"] = unix_time();
    reply["GrayScale"] = s != nullptr ? 1 : 0;
    reply["InviteStartCount"] = s != nullptr ? 40 : 0;
    reply["MPSubscribeMsgCount"] = 0;
    reply["MPSubscribeMsgList"] = Json::array();
    reply["ClickReportInterval"] = 600000;
    return reply;
}

// Reads BaseRequest of a JSON body into `given`; returns an empty text or why it failed.
std::string read_base_request(const Json& body, Given& given, std::string& device_id) {
    // All four fields must exist, but their types are only checked by the callers, since webwxinit
    // wants Uin as a string and webwxsync wants it as a number.
    if (!body.is_object() || !body.contains("BaseRequest") || !body["BaseRequest"].is_object()) {
        return "body has no BaseRequest object";
    }
    const Json& base = body["BaseRequest"];
    for (const char* name : {"Uin", "Sid", "Skey", "DeviceID"}) {
        if (!base.contains(name)) {
            return std::string("BaseRequest has no ") + name;
        }
    }
    given.uin = json_text(base["Uin"]);
    given.sid = json_text(base["Sid"]);
    given.skey = json_text(base["Skey"]);
    device_id = json_text(base["DeviceID"]);
    return {};
}

// Checks the init request in order: JSON body, BaseRequest, string Uin, device id, Host header,
// then credentials. An ended session answers 1101 and any other failure 1100, in both cases with
// the empty init_reply.
std::string webwxinit(SimState& state, Role role, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    Given given;
    // pass_ticket is always compared here, so leaving it out of the URL compares an empty string
    // with the session's ticket.
    given.has_pass_ticket = true;
    given.pass_ticket = q.count("pass_ticket") != 0 ? q.at("pass_ticket") : "";
    given.cookie_header = req.get_header_value("Cookie");
    std::string reason;
    std::string device_id;
    // Parsing with exceptions off gives a discarded value for a malformed body instead of
    // throwing.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        reason = "body is not JSON";
    } else {
        reason = read_base_request(body, given, device_id);
        if (reason.empty() && !body["BaseRequest"]["Uin"].is_string()) {
            reason = "BaseRequest.Uin is not a string";
        }
    }
    if (reason.empty() && !valid_device_id(device_id)) {
        reason = "bad DeviceID \"" + device_id + "\"";
    }
    Lock lock(state.mutex);
    // The init request names its web host itself; one that names another host is refused.
    const std::string host_header = req.get_header_value("Host");
    if (reason.empty() && !same_host(host_header, state.host(role))) {
        reason = "Host header \"" + host_header + "\" is not " + state.host(role);
    }
    if (reason.empty()) {
        // Credentials are checked only if nothing failed earlier; only the ended result gets its
        // own code.
        const Check check = check_credentials(state, role, given, reason);
        if (check == Check::ended) {
            res.set_content(
                init_reply(state, 1101).dump(1, ' ', false, Json::error_handler_t::replace),
                "text/plain");
            return "1101: " + reason;
        }
    }
    if (!reason.empty()) {
        res.set_content(init_reply(state, 1100).dump(1, ' ', false, Json::error_handler_t::replace),
                        "text/plain");
        return "1100: " + reason;
    }
    // Marks the session initialised; this is the only state change the init makes.
    state.session.phase = "initialised";
    res.set_content(init_reply(state, 0).dump(1, ' ', false, Json::error_handler_t::replace),
                    "text/plain");
    return "0: initialised";
}

// Long-polls for new messages. Failed credentials map wrong host to 1100, a bad cookie to 1102 and
// every other failure to 1101. A bad deviceid or a missing or empty synckey also answers 1100.
// Otherwise it answers selector 2 once the session holds messages past the client's key, or
// selector 0 at the hold deadline.
std::string synccheck(SimState& state, Role role, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    auto param = [&q](const char* name) {
        return q.count(name) != 0 ? percent_decode(q.at(name)) : std::string();
    };
    Given given;
    given.skey = param("skey");
    given.sid = param("sid");
    given.uin = param("uin");
    given.cookie_header = req.get_header_value("Cookie");
    const std::string device_id = param("deviceid");
    // The synckey is read from its "1_100|2_200" text form; see sync_key_from_text.
    const auto client_key = sync_key_from_text(param("synckey"));
    auto answer = [&res](const std::string& retcode, const std::string& selector) {
        res.set_content(synccheck_reply(retcode, selector), "text/javascript");
    };

    Lock lock(state.mutex);
    std::string reason;
    switch (check_credentials(state, role, given, reason)) {
    case Check::ok:
        break;
    case Check::wrong_host:
        answer("1100", "0");
        return "1100: " + reason;
    case Check::bad_cookie:
        answer("1102", "0");
        return "1102: " + reason;
    default:
        answer("1101", "0");
        return "1101: " + reason;
    }
    if (!valid_device_id(device_id)) {
        answer("1100", "0");
        return "1100: bad deviceid \"" + device_id + "\"";
    }
    if (client_key.empty()) {
        answer("1100", "0");
        return "1100: no sync key";
    }
    // The skey is copied now so a new login during the hold, which replaces the skey, is noticed
    // below as the end of this session.
    const std::string skey = state.session.skey;
    // position_of turns the client's key into a message sequence number, and anything with a
    // higher seq is news for this client.
    const std::uint64_t position = state.session.position_of(client_key);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(state.settings.sync_hold_s));
    for (;;) {
        if (!state.session.exists || state.session.skey != skey || state.session.ended()) {
            answer("1101", "0");
            return "1101: the session ended during the hold";
        }
        // With position 3 and last_seq 5 the answer is selector 2 and the log line says 2
        // message(s) are newer.
        if (state.session.last_seq > position) {
            answer("0", "2");
            return "selector 2: " + std::to_string(state.session.last_seq - position) +
                   " message(s) newer than the key";
        }
        if (state.stopping || Clock::now() >= deadline) {
            answer("0", "0");
            return state.stopping ? "selector 0: shutting down" : "selector 0: nothing new";
        }
        // The wait releases the mutex so other requests can change the session, and it wakes early
        // whenever state.changed is signalled.
        state.changed.wait_until(lock, deadline);
    }
}

// SyncKey and SyncCheckKey carry the same key object; the profile and contact-change parts are
// always empty.
Json sync_reply(int ret, const Json& messages, const Json& sync_key) {
    Json reply;
    reply["BaseResponse"] = Json{{"Ret", ret}, {"ErrMsg", ""}};
    reply["AddMsgCount"] = messages.size();
    reply["AddMsgList"] = messages;
    reply["ModContactCount"] = 0;
    reply["ModContactList"] = Json::array();
    reply["DelContactCount"] = 0;
    reply["DelContactList"] = Json::array();
    reply["ModChatRoomMemberCount"] = 0;
    reply["ModChatRoomMemberList"] = Json::array();
    reply["Profile"] = Json{{"BitFlag", 0},
                            {"UserName", Json{{"Buff", ""}}},
                            {"NickName", Json{{"Buff", ""}}},
                            {"BindUin", 0},
                            {"BindEmail", Json{{"Buff", ""}}},
                            {"BindMobile", Json{{"Buff", ""}}},
                            {"Status", 0},
                            {"Sex", 0},
                            {"PersonalCard", 0},
                            {"Alias", ""},
                            {"HeadImgUpdateFlag", 0},
                            {"HeadImgUrl", ""},
                            {"Signature", ""}};
    reply["ContinueFlag"] = 0;
    reply["SyncKey"] = sync_key;
    reply["SKey"] = "";
    reply["SyncCheckKey"] = sync_key;
    return reply;
}

// Returns every message newer than the client's SyncKey. All failed checks answer 1101 with an
// empty key and no messages, unlike webwxinit and synccheck, which use several codes.
std::string webwxsync(SimState& state, Role role, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    auto param = [&q](const char* name) {
        return q.count(name) != 0 ? percent_decode(q.at(name)) : std::string();
    };
    // The failure reply is dumped with default settings; the success reply below uses the
    // indented, replace-on-bad-UTF-8 dump.
    auto fail = [&res](int ret) {
        const Json empty_key = Json{{"Count", 0}, {"List", Json::array()}};
        res.set_content(sync_reply(ret, Json::array(), empty_key).dump(), "text/plain");
    };
    Given given;
    given.cookie_header = req.get_header_value("Cookie");
    Json body = Json::parse(req.body, nullptr, false);
    std::string reason;
    std::string device_id;
    std::map<int, long long> client_key;
    if (body.is_discarded()) {
        reason = "body is not JSON";
    } else {
        reason = read_base_request(body, given, device_id);
    }
    // Reached after a discarded body only when the reason is already set, so the BaseRequest
    // lookup never touches a non-object.
    if (reason.empty() && !body["BaseRequest"]["Uin"].is_number_integer()) {
        reason = "BaseRequest.Uin is not a number";
    }
    if (reason.empty() && !valid_device_id(device_id)) {
        reason = "bad DeviceID \"" + device_id + "\"";
    }
    // sid and skey must appear identically in the URL and in BaseRequest; a URL missing either
    // gives an empty string that cannot match.
    if (reason.empty() && (param("sid") != given.sid || param("skey") != given.skey)) {
        reason = "sid/skey of the URL differ from BaseRequest";
    }
    // pass_ticket is read raw from the URL; check_credentials percent-decodes both sides.
    given.has_pass_ticket = true;
    given.pass_ticket = q.count("pass_ticket") != 0 ? q.at("pass_ticket") : "";
    if (reason.empty()) {
        const Json& key = body.value("SyncKey", Json());
        // Count must equal the List length, so {"Count": 2, "List": [one pair]} is refused.
        if (!key.is_object() || !key.contains("List") || !key["List"].is_array() ||
            !key.contains("Count") || key["Count"] != key["List"].size()) {
            reason = "SyncKey missing or its Count differs from its List";
        } else {
            for (const Json& pair : key["List"]) {
                if (!pair.is_object() || !pair.value("Key", Json()).is_number_integer() ||
                    !pair.value("Val", Json()).is_number_integer()) {
                    reason = "SyncKey.List holds a pair that is not {Key, Val} numbers";
                    break;
                }
                // A repeated Key keeps the last Val, the same rule as the text form of the key.
                client_key[pair["Key"].get<int>()] = pair["Val"].get<long long>();
            }
        }
    }
    // Only the presence of "rr" is checked, not its value.
    if (reason.empty() && !body.contains("rr")) {
        reason = "no rr";
    }
    Lock lock(state.mutex);
    if (reason.empty()) {
        check_credentials(state, role, given, reason);
    }
    if (!reason.empty()) {
        fail(1101);
        return "1101: " + reason;
    }
    Session& s = state.session;
    // With position 3 and stored messages seq 1 to 5, messages 4 and 5 are returned and their ids
    // are logged as "id4,id5".
    const std::uint64_t position = s.position_of(client_key);
    Json messages = Json::array();
    std::string ids;
    for (const SimMessage& m : s.messages) {
        if (m.seq > position) {
            messages.push_back(m.to_json());
            ids += (ids.empty() ? "" : ",") + m.msg_id;
        }
    }
    // fetched_seq only moves forward, to the newest message this sync could see.
    s.fetched_seq = std::max(s.fetched_seq, s.last_seq);
    const std::string here = "127.0.0.1";
    const long long day = 86400 / 2;
    const std::string now = std::to_string(unix_time());
    set_cookie(res, "wxuin", s.wxuin, here, day);
    set_cookie(res, "wxsid", s.wxsid, here, day);
    set_cookie(res, "webwx_data_ticket", s.webwx_data_ticket, ".qq.com", day);
    // wxloadtime is refreshed with "_expired" appended, and wxpluginkey gets the bare current
    // time.
    set_cookie(res, "wxloadtime", now + "_expired", here, day);
    set_cookie(res, "wxpluginkey", now, here, day);
    // The returned key is built from last_seq, so the client's next sync starts after the newest
    // message.
    res.set_content(sync_reply(0, messages, s.sync_key_json(s.last_seq))
                        .dump(1, ' ', false, Json::error_handler_t::replace),
                    "text/plain");
    return "0: " + std::to_string(messages.size()) + " message(s)" + (ids.empty() ? "" : " " + ids);
}

// Serves a message's JPEG by MsgID. The request must carry the live session's skey and come to its
// own web host. Every refusal is a 404 with no body, for a failed session check and for an id with
// no image alike.
std::string getmsgimg(SimState& state, Role role, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    const std::string id = q.count("MsgID") != 0 ? percent_decode(q.at("MsgID")) : "";
    const std::string skey = q.count("skey") != 0 ? percent_decode(q.at("skey")) : "";
    Lock lock(state.mutex);
    const Session& s = state.session;
    if (!s.exists || s.ended() || skey != s.skey || role != s.web_role) {
        res.status = 404;
        return "404: no session for skey \"" + skey + "\" on this host";
    }
    for (const SimMessage& m : s.messages) {
        if (m.msg_id == id && !m.image.empty()) {
            res.set_content(m.image, "image/jpeg");
            return "image of " + id;
        }
    }
    res.status = 404;
    return "404: no image message " + id;
}

// skey comes from the URL, while sid and uin come from the form body, parsed as a query string by
// prefixing "?".
std::string logout(SimState& state, Role role, const Request& req, Response& res) {
    const auto q = raw_query(req.target);
    const auto form = raw_query("?" + req.body);
    Given given;
    given.skey = q.count("skey") != 0 ? percent_decode(q.at("skey")) : "";
    given.sid = form.count("sid") != 0 ? percent_decode(form.at("sid")) : "";
    given.uin = form.count("uin") != 0 ? percent_decode(form.at("uin")) : "";
    given.cookie_header = req.get_header_value("Cookie");
    // The response is the same empty page whether or not the logout takes effect; only the request
    // log tells them apart.
    res.set_content("", "text/html");
    Lock lock(state.mutex);
    std::string reason;
    const Check check = check_credentials(state, role, given, reason);
    // A bad or missing cookie still logs out; any other failed check leaves the session as it is.
    if (check != Check::ok && check != Check::bad_cookie) {
        return "ignored: " + reason;
    }
    // Sets the phase to logged_out, then wakes waiting requests, so a synccheck on hold answers
    // 1101.
    state.session.phase = "logged_out";
    state.notify();
    return "logged out";
}

// Answers a request the way `fault` spoils it; the outcome for the request log.
std::string play_fault(SimState& state, const Fault& fault, Role role, const Request& req,
                       Response& res, const Handler& handler) {
    // status and garbage replace the handler entirely. no_sync_key runs the handler and strips its
    // keys. black_hole holds the request and runs the handler afterwards.
    switch (fault.kind) {
    case Fault::Kind::status:
        res.status = fault.status;
        res.set_content("<html><body><h1>" + std::to_string(fault.status) +
                            "</h1>The server is having a bad day.</body></html>",
                        "text/html");
        return "fault: HTTP " + std::to_string(fault.status);
    // The garbage answer is an HTML page with status 200, where the client expects JavaScript or
    // JSON.
    case Fault::Kind::garbage:
        res.set_content("<html><body>Service temporarily unavailable, please try again later."
                        "</body></html>",
                        "text/html");
        return "fault: garbage";
    case Fault::Kind::no_sync_key: {
        const std::string outcome = handler(role, req, res);
        // Only a JSON object answer is changed; a synccheck reply, which is JavaScript, does not
        // parse and goes out unchanged.
        Json reply = Json::parse(res.body, nullptr, false);
        if (reply.is_object()) {
            reply.erase("SyncKey");
            reply.erase("SyncCheckKey");
            res.set_content(reply.dump(1, ' ', false, Json::error_handler_t::replace),
                            "text/plain");
        }
        return "fault: no sync key in (" + outcome + ")";
    }
    case Fault::Kind::black_hole: {
        Lock lock(state.mutex);
        // The clear counter is read under the lock, so only a clear made after this request
        // started releases it.
        const std::uint64_t clears = state.fault_clears;
        state.changed.wait(lock, [&] { return state.stopping || state.fault_clears != clears; });
        if (state.stopping) {
            res.status = 503;
            return "fault: held until the simulator stopped";
        }
        // The lock must be released before the handler runs, because every handler locks
        // state.mutex itself.
        lock.unlock();
        return "fault: held until cleared, then " + handler(role, req, res);
    }
    }
    return {};
}

// The returned handler captures `state` by reference, so the state must outlive the server.
// role_of and handler are copied into it.
httplib::Server::Handler logged(SimState& state, RoleOf role_of, bool verbose, Handler handler) {
    return [&state, role_of, verbose, handler](const Request& req, Response& res) {
        const Role role = role_of(req);
        int delay = 0;
        {
            // The delay is read under the lock and slept without it, so a delayed request does not
            // block the others.
            Lock lock(state.mutex);
            delay = state.settings.delay_ms;
        }
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        std::optional<Fault> fault;
        {
            // A fault is looked up for this role and path before the handler runs; without one the
            // handler answers normally.
            Lock lock(state.mutex);
            fault = state.take_fault(role, req.path);
        }
        const std::string outcome =
            fault ? play_fault(state, *fault, role, req, res, handler) : handler(role, req, res);
        RequestRecord record;
        record.role = role_key(role);
        record.method = req.method;
        record.target = req.target;
        // The record keeps the headers in the order httplib stores them.
        for (const auto& [name, value] : req.headers) {
            // httplib adds these itself; they were not on the wire.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                record.headers.emplace_back(name, value);
            }
        }
        record.body = req.body;
        // httplib leaves status at -1 until it fills in its default, so an untouched status is
        // logged as 200.
        record.status = res.status == -1 ? 200 : res.status;
        record.outcome = outcome;
        // A request on a resumed TLS session is flagged, which makes reuse of sessions visible in
        // the log; plain HTTP requests have no SSL object and are never flagged.
        record.tls_resumed = req.ssl != nullptr && SSL_session_reused(req.ssl) == 1;
        if (verbose) {
            std::cerr << "qinghe-sim: " << record.role << " " << req.method << " " << req.target
                      << " -> " << record.status << " " << outcome << std::endl;
        }
        // The record is appended under the lock, after the response is complete and the outcome
        // known.
        Lock lock(state.mutex);
        state.log_request(std::move(record));
    };
}

// Sets 404 with an empty body and names the endpoint in the log outcome.
std::string not_a_path(Role role, Response& res) {
    res.status = 404;
    return std::string("404: not a path of the ") + role_key(role);
}

// Registers the paths of every kind of endpoint among `roles`; a request to a path of another
// kind of endpoint than its own (`role_of`) gets 404.
void add_routes(httplib::Server& server, SimState& state, bool verbose,
                std::initializer_list<Role> roles, const RoleOf& role_of) {
    using Serves = bool (*)(Role);
    // The captureless lambdas below convert to plain function pointers, so all four kinds share
    // the Serves type.
    const Serves web = is_web;
    const Serves push = is_push;
    const Serves login = [](Role role) { return role == Role::login; };
    const Serves qr = [](Role role) { return role == Role::qr; };
    const auto any = [&roles](Serves kind) {
        return std::any_of(roles.begin(), roles.end(), [kind](Role role) { return kind(role); });
    };
    // Each route checks the endpoint of the request itself, so on a server whose role_of returns
    // several roles a web path reached through a push host still answers 404.
    const auto route = [&](Serves kind, Handler handler) {
        return logged(state, role_of, verbose,
                      [kind, handler](Role role, const Request& req, Response& res) {
                          return kind(role) ? handler(role, req, res) : not_a_path(role, res);
                      });
    };
    // A raw pointer is captured so the small lambdas need no reference to the caller's frame.
    SimState* s = &state;
    const std::string base = mm;
    if (any(web)) {
        // The root path serves the home page; it is registered only where a web role is present.
        server.Get("/", route(web, [s](Role, const Request& q, Response& r) {
                       return home_page(*s, q, r);
                   }));
        server.Get(base + "webwxnewloginpage",
                   route(web, [s](Role role, const Request& q, Response& r) {
                       return ticket_page(*s, role, q, r);
                   }));
        server.Post(base + "webwxinit", route(web, [s](Role role, const Request& q, Response& r) {
                        return webwxinit(*s, role, q, r);
                    }));
        server.Post(base + "webwxsync", route(web, [s](Role role, const Request& q, Response& r) {
                        return webwxsync(*s, role, q, r);
                    }));
        server.Get(base + "webwxgetmsgimg",
                   route(web, [s](Role role, const Request& q, Response& r) {
                       return getmsgimg(*s, role, q, r);
                   }));
        server.Post(base + "webwxlogout", route(web, [s](Role role, const Request& q, Response& r) {
                        return logout(*s, role, q, r);
                    }));
    }
    // jslogin and the login poll belong to the login endpoint alone.
    if (any(login)) {
        server.Get("/jslogin", route(login, [s](Role, const Request& q, Response& r) {
                       return jslogin(*s, q, r);
                   }));
        server.Get(base + "login", route(login, [s](Role, const Request& q, Response& r) {
                       return login_poll(*s, q, r);
                   }));
    }
    if (any(qr)) {
        // The regex group captures everything after /qrcode/ and becomes the uuid in qrcode.
        server.Get("/qrcode/(.+)", route(qr, [s](Role, const Request& q, Response& r) {
                       return qrcode(*s, q, r);
                   }));
    }
    if (any(push)) {
        server.Get(base + "synccheck", route(push, [s](Role role, const Request& q, Response& r) {
                       return synccheck(*s, role, q, r);
                   }));
    }
    // Every unmatched GET or POST is logged and answered 404.
    const Handler not_here = [](Role role, const Request&, Response& res) {
        return not_a_path(role, res);
    };
    // These regex catch-alls are registered last, so the specific paths above are tried first.
    server.Get(".*", logged(state, role_of, verbose, not_here));
    server.Post(".*", logged(state, role_of, verbose, not_here));
}

} // namespace

// Serves one fixed endpoint; every request on this server counts as `role`.
void add_wechat_routes(httplib::Server& server, Role role, SimState& state, bool verbose) {
    add_routes(server, state, verbose, {role}, [role](const Request&) { return role; });
}

// Lets other files wrap their own handlers with the same delay, faults and logging, for a fixed
// role.
httplib::Server::Handler logged_route(SimState& state, Role role, bool verbose,
                                      RouteHandler handler) {
    return logged(
        state, [role](const Request&) { return role; }, verbose, std::move(handler));
}

// One server handles both other hosts and picks the endpoint from each request's Host header.
void add_other_host_routes(httplib::Server& server, SimState& state, bool verbose) {
    add_routes(server, state, verbose, {Role::other_web, Role::other_push}, [](const Request& req) {
        const std::string host = req.get_header_value("Host");
        // A Host beginning "webpush.", in any case, is the push endpoint, and anything else, a
        // missing header included, is the web one; a host shorter than 8 characters never matches.
        return same_host(host.substr(0, 8), "webpush.") ? Role::other_push : Role::other_web;
    });
}

} // namespace qinghe::sim
