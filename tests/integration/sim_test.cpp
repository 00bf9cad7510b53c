// Drives qinghe-sim over HTTPS the way the web client does and checks what it answers.

#include "support/qr_decode.h"
#include "support/run_program.h"
#include "support/sim_process.h"
#include "util/codec.h"

#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <regex>
#include <sys/wait.h>

namespace qinghe::test {
namespace {

using Json = nlohmann::json;

// Each web and push endpoint below is this prefix plus an endpoint name; it is a plain character
// pointer, so callers wrap it in std::string before appending to it.
const char* const mm = "/cgi-bin/mmwebwx-bin/";
// Sent unchanged as DeviceID in the init body, in every sync check query and in every webwxsync
// body, so all requests of a session carry the same value.
const char* const device_id = "e123456789012345";

std::unique_ptr<httplib::SSLClient> client_for(const SimProcess& sim, const std::string& role) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", sim.port(role));
    client->set_ca_cert_path(sim.ca_file().c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(40);
    return client;
}

// The Cookie header is added only when a cookie is given, so the "no cookie" cases send no Cookie
// header at all rather than an empty one. The returned Result is false when no response arrived,
// which is why every caller checks it before reading the body.
httplib::Result get(const SimProcess& sim, const std::string& role, const std::string& target,
                    const std::string& cookie = {}) {
    httplib::Headers headers;
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    return client_for(sim, role)->Get(target.c_str(), headers);
}

// Every body is labelled as JSON, even the deliberately broken "{" body in the init test; the
// logout request needs a form body and so builds its own Post instead.
httplib::Result post(const SimProcess& sim, const std::string& role, const std::string& target,
                     const std::string& body, const std::string& cookie = {}) {
    httplib::Headers headers;
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    return client_for(sim, role)->Post(target.c_str(), headers, body,
                                       "application/json;charset=UTF-8");
}

// Returns the text after the first occurrence of `first` and before the next `last`, or an empty
// string if either is missing. Example: between("a<ret>0</ret>", "<ret>", "</ret>") gives "0";
// new_uuid passes a double quote as both marks to take the first quoted text.
std::string between(const std::string& text, const std::string& first, const std::string& last) {
    const auto start = text.find(first);
    if (start == std::string::npos) {
        return {};
    }
    const auto end = text.find(last, start + first.size());
    return end == std::string::npos ? ""
                                    : text.substr(start + first.size(), end - start - first.size());
}

// Collects every Set-Cookie value in the order the response lists them; the ticket-page test
// compares cookie names by position, so that order matters.
std::vector<std::string> set_cookies(const httplib::Response& res) {
    std::vector<std::string> lines;
    const auto range = res.headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        lines.push_back(it->second);
    }
    return lines;
}

// Cookie names of a response in order, and the "name=value" pairs as a Cookie header.
std::string cookie_header(const httplib::Response& res) {
    std::string header;
    for (const auto& line : set_cookies(res)) {
        // Keeping only the text before the first ';' drops attributes such as Path and Expires.
        // Example: "wxuin=1; Path=/" and "wxsid=ab; Path=/" give "wxuin=1; wxsid=ab". A line with
        // no ';' is kept whole, since substr up to npos takes the rest.
        header += (header.empty() ? "" : "; ") + line.substr(0, line.find(';'));
    }
    return header;
}

// Writes each List entry as Key_Val and joins them with "%7C", a percent-encoded '|', ready for a
// query string. Example: List [{Key:1,Val:5},{Key:2,Val:7}] gives "1_5%7C2_7". Keys and values are
// read as long long, so they must be JSON numbers.
std::string sync_key_text(const Json& sync_key) {
    std::string text;
    for (const Json& pair : sync_key["List"]) {
        text += (text.empty() ? "" : "%7C") + std::to_string(pair["Key"].get<long long>()) + "_" +
                std::to_string(pair["Val"].get<long long>());
    }
    return text;
}

// Only '@' is encoded; every other character passes through. Example: "@crypt_ab" becomes
// "%40crypt_ab". Sync check and image queries use this, while the webwxsync query puts the skey in
// unchanged.
std::string percent_at(const std::string& skey) {
    std::string out;
    for (const char c : skey) {
        out += c == '@' ? std::string("%40") : std::string(1, c);
    }
    return out;
}

// The r and _ parameters are fixed; only the uuid changes between polls.
std::string login_poll_target(const std::string& uuid) {
    return std::string(mm) + "login?loginicon=true&uuid=" + uuid + "&tip=0&r=123456789&_=1";
}

// The redirect_uri is the primary web host's webwxnewloginpage, percent-encoded, with the host
// name taken from the running simulator rather than fixed in the test.
std::string jslogin_target(const SimProcess& sim) {
    return "/jslogin?appid=yg924p59b5h35dxbnj&redirect_uri=https%3A%2F%2F" +
           sim.host("primary_web_host") +
           "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage&fun=new&lang=zh_CN&_=1";
}

// The uuid is the first quoted text of the reply, as in window.QRLogin.uuid = "...". An empty
// string comes back when no response arrived.
std::string new_uuid(const SimProcess& sim) {
    const auto res = get(sim, "login_host", jslogin_target(sim));
    return res ? between(res->body, "\"", "\"") : "";
}

// A logged-in and initialised session, as the client holds it.
struct Login {
    std::string uuid, skey, sid, uin, pass_ticket, cookie;
    // Both roles start on the primary pair and are switched together, because a sync check sent to
    // the push host that does not pair with the web host is refused with 1100.
    std::string web_role = "primary_web_host";
    std::string push_role = "primary_push_host";
    // The parsed webwxinit reply; sync_key is copied from its SyncKey, or left as a null Json when
    // the reply has none.
    Json init;
    Json sync_key;
};

// Polls up to three times and returns the redirect_uri of the first reply with code 200, or an
// empty string if none came. A poll can answer another code first (408 while waiting, 201 once
// after a scan, as the login-poll test shows).
std::string redirect_of(const SimProcess& sim, const std::string& uuid) {
    for (int i = 0; i < 3; ++i) {
        const auto res = get(sim, "login_host", login_poll_target(uuid));
        if (res && res->body.find("window.code=200;") != std::string::npos) {
            return between(res->body, "redirect_uri=\"", "\"");
        }
    }
    return {};
}

std::string target_of(const std::string& url) {
    return url.substr(url.find('/', url.find("//") + 2));
}

// Uin is sent as a JSON string here; sync_messages sends it as a number, and the init refusal test
// turns this string into a number to get 1100.
std::string init_body(const Login& l) {
    return R"({"BaseRequest":{"Uin":")" + l.uin + R"(","Sid":")" + l.sid + R"(","Skey":")" +
           l.skey + R"(","DeviceID":")" + device_id + R"("}})";
}

// pass_ticket is appended as it came from the ticket page, without encoding.
std::string init_target(const Login& l) {
    return std::string(mm) + "webwxinit?r=-123456789&lang=zh_CN&pass_ticket=" + l.pass_ticket;
}

// Runs the login in the client's order: new uuid, confirm (no scan is needed), poll for the
// redirect, pick the host pair from it, fetch the ticket page for credentials and cookies, then
// post webwxinit with them. On a missing reply it records a failure and returns the Login filled
// so far, so callers go on with empty fields.
Login log_in(const SimProcess& sim) {
    Login l;
    l.uuid = new_uuid(sim);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(sim.confirm());
    const std::string redirect = redirect_of(sim, l.uuid);
    // A redirect naming the secondary web host moves both roles; any other redirect keeps the
    // primary pair.
    if (redirect.find(sim.host("secondary_web_host")) != std::string::npos) {
        l.web_role = "secondary_web_host";
        l.push_role = "secondary_push_host";
    }
    const auto ticket = get(sim, l.web_role, target_of(redirect));
    if (!ticket) {
        ADD_FAILURE() << "no ticket page";
        return l;
    }
    l.skey = between(ticket->body, "<skey>", "</skey>");
    l.sid = between(ticket->body, "<wxsid>", "</wxsid>");
    l.uin = between(ticket->body, "<wxuin>", "</wxuin>");
    l.pass_ticket = between(ticket->body, "<pass_ticket>", "</pass_ticket>");
    l.cookie = cookie_header(*ticket);
    const auto init = post(sim, l.web_role, init_target(l), init_body(l), l.cookie);
    if (!init) {
        ADD_FAILURE() << "no init reply";
        return l;
    }
    // Parsing with exceptions off keeps a bad body from throwing here; the caller's checks on init
    // then fail instead.
    l.init = Json::parse(init->body, nullptr, false);
    l.sync_key = l.init.value("SyncKey", Json());
    return l;
}

// The skey is a separate argument so the refusal test can send a wrong one with otherwise valid
// credentials; it is percent-encoded, the sid and uin are not.
std::string synccheck_target(const Login& l, const std::string& skey, const Json& sync_key) {
    return std::string(mm) + "synccheck?r=1&skey=" + percent_at(skey) + "&sid=" + l.sid +
           "&uin=" + l.uin + "&deviceid=" + device_id + "&synckey=" + sync_key_text(sync_key) +
           "&_=2";
}

// Goes to the push role with the login cookie; an empty string on no response makes any comparison
// with selector_reply fail visibly.
std::string sync_check(const SimProcess& sim, const Login& l, const Json& sync_key) {
    const auto res = get(sim, l.push_role, synccheck_target(l, l.skey, sync_key), l.cookie);
    return res ? res->body : "";
}

// Uin goes as a number via std::stoll, which throws if the uin is empty. The reply is parsed
// without exceptions, and a null Json comes back when no response arrived.
Json sync_messages(const SimProcess& sim, const Login& l, const Json& sync_key,
                   const std::string& skey) {
    const Json body = {
        {"BaseRequest",
         {{"Uin", std::stoll(l.uin)}, {"Sid", l.sid}, {"Skey", skey}, {"DeviceID", device_id}}},
        {"SyncKey", sync_key},
        {"rr", -1728123456}};
    const auto res = post(sim, l.web_role,
                          std::string(mm) + "webwxsync?sid=" + l.sid + "&skey=" + skey +
                              "&pass_ticket=" + l.pass_ticket,
                          body.dump(), l.cookie);
    return res ? Json::parse(res->body, nullptr, false) : Json();
}

// Builds the exact sync check body. Example: selector_reply("1101", "0") gives
// window.synccheck={retcode:"1101",selector:"0"}. In these tests "0","0" means nothing waiting and
// "0","2" means a message waits.
std::string selector_reply(const std::string& retcode, const std::string& selector) {
    return "window.synccheck={retcode:\"" + retcode + "\",selector:\"" + selector + "\"}";
}

// Looks only at the two-byte JPEG start marker FF D8 and requires more than four bytes; nothing
// else of the image is checked.
bool is_jpeg(const std::string& bytes) {
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Each test gets its own simulator, built as a member before SetUp runs; a failed start is fatal
// in SetUp, so the test body is skipped.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.started()); }
    SimProcess sim;
};

TEST_F(SimTest, HomePageSetsCookies) {
    const auto res = get(sim, "primary_web_host", "/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string cookies = cookie_header(*res);
    // Substring checks on the joined header: wxuvid is checked by name only, the other two with
    // their values.
    for (const char* name : {"wxuvid=", "mm_lang=zh_CN", "MM_WX_NOTIFY_STATE=1"}) {
        EXPECT_NE(cookies.find(name), std::string::npos) << name;
    }
    EXPECT_NE(res->body.find("<html"), std::string::npos);
}

// Every case sends a role a path that belongs to another role, and each must be answered 404. For
// example, jslogin is served on login_host, so qr_host and primary_web_host must refuse it.
TEST_F(SimTest, EachRoleAnswersOnlyItsOwnPaths) {
    struct Case {
        const char* role;
        std::string target;
    };
    const Case cases[] = {
        {"login_host", "/"},
        {"qr_host", jslogin_target(sim)},
        {"primary_web_host", jslogin_target(sim)},
        {"login_host", "/qrcode/abc"},
        {"primary_web_host", std::string(mm) + "synccheck?r=1"},
        {"primary_push_host", std::string(mm) + "webwxnewloginpage?ticket=a&uuid=b"},
        {"secondary_push_host", std::string(mm) + "login?uuid=x"},
    };
    for (const Case& c : cases) {
        const auto res = get(sim, c.role, c.target);
        ASSERT_TRUE(res) << c.role << c.target;
        EXPECT_EQ(res->status, 404) << c.role << " " << c.target;
    }
}

TEST_F(SimTest, JsloginHandsOutUuidWhoseQrCodeHoldsTheLoginAddress) {
    const auto res = get(sim, "login_host", jslogin_target(sim));
    ASSERT_TRUE(res);
    std::smatch match;
    // regex_match must cover the whole body, and the uuid must be exactly twelve characters
    // without a quote.
    ASSERT_TRUE(std::regex_match(
        res->body, match,
        std::regex(R"re(window\.QRLogin\.code = 200; window\.QRLogin\.uuid = "([^"]{12})";)re")))
        << res->body;
    const std::string uuid = match[1];

    const auto qr = get(sim, "qr_host", "/qrcode/" + uuid);
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->status, 200);
    EXPECT_EQ(qr->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(decode_qr_png(qr->body), "https://login.weixin.qq.com/l/" + uuid);

    // A uuid that was never handed out gets 404 rather than an image.
    const auto unknown = get(sim, "qr_host", "/qrcode/NoSuchUuid==");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

// Each case leaves out or spoils one part: no appid, no redirect_uri, fun other than new, or an
// empty appid. The check is loose: the body must not contain "200" anywhere.
TEST_F(SimTest, JsloginWithoutItsParametersHasNoCode200) {
    const std::string redirect = "redirect_uri=https%3A%2F%2Fx%2F";
    const std::string cases[] = {
        "/jslogin?" + redirect + "&fun=new&lang=zh_CN",
        "/jslogin?appid=yg924p59b5h35dxbnj&fun=new&lang=zh_CN",
        "/jslogin?appid=yg924p59b5h35dxbnj&" + redirect + "&fun=old",
        "/jslogin?appid=&" + redirect + "&fun=new",
    };
    for (const auto& target : cases) {
        const auto res = get(sim, "login_host", target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body.find("200"), std::string::npos) << target << ": " << res->body;
    }
}

TEST_F(SimTest, LoginPollGoesFrom408ToScanToConfirmation) {
    const std::string uuid = new_uuid(sim);
    auto poll = [&] {
        const auto res = get(sim, "login_host", login_poll_target(uuid));
        return res ? res->body : "";
    };
    // Before any scan the poll answers 408, meaning still waiting.
    EXPECT_EQ(poll(), "window.code=408;");

    ASSERT_TRUE(sim.scan());
    const std::string scanned = poll();
    ASSERT_EQ(scanned.rfind("window.code=201;window.userAvatar = 'data:img/jpg;base64,", 0), 0u)
        << scanned.substr(0, 80);
    // The avatar is the base64 text between "base64," and the closing quote; it must decode to a
    // JPEG.
    const Bytes avatar = base64_decode(between(scanned, "base64,", "'"));
    EXPECT_TRUE(is_jpeg(std::string(avatar.begin(), avatar.end())));
    // One 201 per scan: the next poll waits again.
    EXPECT_EQ(poll(), "window.code=408;");

    ASSERT_TRUE(sim.confirm());
    const std::string confirmed = poll();
    std::smatch m;
    // After confirmation the reply must match whole: group 1 is the web host, group 2 the ticket,
    // group 3 the uuid, and scan is exactly ten digits.
    ASSERT_TRUE(std::regex_match(
        confirmed, m,
        std::regex(
            R"re(window\.code=200;window\.redirect_uri="https://([^/]+)/cgi-bin/mmwebwx-bin/webwxnewloginpage\?ticket=([^&]+)&uuid=([^&]+)&lang=zh_CN&scan=\d{10}";)re")))
        << confirmed;
    EXPECT_EQ(m[1].str(), sim.host("primary_web_host"));
    EXPECT_EQ(m[3].str(), uuid);
}

TEST_F(SimTest, UnknownAndExpiredCodesAnswer400) {
    const auto unknown = get(sim, "login_host", login_poll_target("Unknown1234="));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body, "window.code=400;");

    const std::string uuid = new_uuid(sim);
    // After expiry the known uuid answers 400 like an unknown one, and a scan of it is refused.
    ASSERT_TRUE(sim.expire());
    const auto expired = get(sim, "login_host", login_poll_target(uuid));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->body, "window.code=400;");
    EXPECT_FALSE(sim.scan());
}

// Fetches the ticket page twice: the first answer carries credentials and cookies, the second must
// carry neither.
TEST_F(SimTest, TicketPageGivesCredentialsAndCookiesOnce) {
    const std::string uuid = new_uuid(sim);
    ASSERT_TRUE(sim.confirm());
    const std::string target = target_of(redirect_of(sim, uuid));
    const auto res = get(sim, "primary_web_host", target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(between(res->body, "<ret>", "</ret>"), "0");
    EXPECT_EQ(between(res->body, "<skey>", "</skey>").rfind("@crypt_", 0), 0u);
    for (const char* tag : {"wxsid", "wxuin", "pass_ticket", "isgrayscale"}) {
        EXPECT_FALSE(
            between(res->body, std::string("<") + tag + ">", std::string("</") + tag + ">").empty())
            << tag;
    }
    const auto lines = set_cookies(*res);
    std::vector<std::string> names;
    for (const auto& line : lines) {
        names.push_back(line.substr(0, line.find('=')));
        // Every cookie must carry Path=/ followed directly by Expires.
        EXPECT_NE(line.find("; Path=/; Expires="), std::string::npos) << line;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"wxuin", "wxsid", "wxloadtime", "mm_lang",
                                        "webwx_data_ticket", "webwxuvid", "webwx_auth_ticket"}));
    // The fifth cookie, webwx_data_ticket at index 4, also names a Domain.
    EXPECT_NE(lines[4].find("Domain=.qq.com"), std::string::npos);

    const auto again = get(sim, "primary_web_host", target);
    ASSERT_TRUE(again);
    // A second use of the same ticket answers -14 and sets no cookies.
    EXPECT_EQ(between(again->body, "<ret>", "</ret>"), "-14");
    EXPECT_TRUE(set_cookies(*again).empty());
}

TEST_F(SimTest, RefusedLoginAnswers1203WithoutCookies) {
    const std::string uuid = new_uuid(sim);
    // The refusal is set before confirming, so the first ticket handed out is the refused one.
    ASSERT_TRUE(sim.refuse_login());
    ASSERT_TRUE(sim.confirm());
    const auto res = get(sim, "primary_web_host", target_of(redirect_of(sim, uuid)));
    ASSERT_TRUE(res);
    EXPECT_EQ(between(res->body, "<ret>", "</ret>"), "1203");
    // The refusal text is compared as UTF-8 bytes, and no cookie may be set for a refused login.
    EXPECT_NE(res->body.find(utf8_bytes(u8"此微信号已不允许登录网页微信")), std::string::npos);
    EXPECT_TRUE(set_cookies(*res).empty());

    // Confirming again hands out a new ticket that works.
    ASSERT_TRUE(sim.confirm());
    const auto retry = get(sim, "primary_web_host", target_of(redirect_of(sim, uuid)));
    ASSERT_TRUE(retry);
    EXPECT_EQ(between(retry->body, "<ret>", "</ret>"), "0");
}

TEST_F(SimTest, InitDescribesTheAccount) {
    const Login l = log_in(sim);
    const Json& init = l.init;
    ASSERT_TRUE(init.is_object());
    EXPECT_EQ(init["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(init["User"]["NickName"], utf8_bytes(u8"青禾小店"));
    // UserName must be '@' followed by exactly 64 lowercase hex digits.
    EXPECT_TRUE(
        std::regex_match(init["User"]["UserName"].get<std::string>(), std::regex("@[0-9a-f]{64}")));
    EXPECT_EQ(init["SyncKey"]["Count"], 4);
    EXPECT_EQ(init["SyncKey"]["List"].size(), 4u);
    EXPECT_TRUE(init["ClientVersion"].is_number());
    bool pay_account = false;
    // The loop keeps the result for the last contact with that nickname; its UserName must start
    // with '@'.
    for (const Json& contact : init["ContactList"]) {
        if (contact["NickName"] == utf8_bytes(u8"微信支付")) {
            pay_account = contact["UserName"].get<std::string>().rfind("@", 0) == 0;
        }
    }
    EXPECT_TRUE(pay_account);
    // The simulator's own state must have moved to "initialised" after webwxinit.
    EXPECT_EQ(sim.state()["phase"], "initialised");
}

// Starts from a good login and spoils one thing per case; every case must answer Ret 1100 with an
// empty UserName.
TEST_F(SimTest, InitWithWrongCredentialsAnswers1100) {
    const Login good = log_in(sim);
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        std::string cookie;
    };
    Login wrong_skey = good;
    wrong_skey.skey = "@crypt_00000000_00000000000000000000000000000000";
    Login wrong_ticket = good;
    wrong_ticket.pass_ticket = "nope";
    std::string numeric_uin = init_body(good);
    // Replaces the quoted uin with the bare number: for uin "123", "\"123\"" (five characters, uin
    // size plus two quotes) becomes 123, so Uin turns into a JSON number.
    numeric_uin.replace(numeric_uin.find("\"" + good.uin + "\""), good.uin.size() + 2, good.uin);
    const Case cases[] = {
        {"wrong skey", init_target(good), init_body(wrong_skey), good.cookie},
        {"wrong pass_ticket", init_target(wrong_ticket), init_body(good), good.cookie},
        {"no cookie", init_target(good), init_body(good), ""},
        {"uin as a number", init_target(good), numeric_uin, good.cookie},
        {"not JSON", init_target(good), "{", good.cookie},
    };
    for (const Case& c : cases) {
        const auto res = post(sim, "primary_web_host", c.target, c.body, c.cookie);
        ASSERT_TRUE(res) << c.what;
        const Json reply = Json::parse(res->body, nullptr, false);
        EXPECT_EQ(reply["BaseResponse"]["Ret"], 1100) << c.what;
        EXPECT_EQ(reply["User"]["UserName"], "") << c.what;
    }
    // The simulator's request log must name 1100 in the outcome of the last request.
    EXPECT_NE(sim.requests().back()["outcome"].get<std::string>().find("1100"), std::string::npos);
}

TEST_F(SimTest, PaymentWakesSyncCheckAndSyncHandsItOut) {
    const Login l = log_in(sim);
    EXPECT_EQ(sync_check(sim, l, l.sync_key), selector_reply("0", "0"));

    // A check held open is answered when the payment arrives.
    ASSERT_TRUE(sim.set({{"sync_hold", 30}}));
    auto held = std::async(std::launch::async, [&] { return sync_check(sim, l, l.sync_key); });
    // The pause lets the held check reach the simulator before the payment is made, so the payment
    // wakes a waiting check rather than one not yet sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Json paid = sim.pay("12.50");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(held.get(), selector_reply("0", "2"));
    // Back to a 1 s hold, so the next check does not keep the test waiting.
    ASSERT_TRUE(sim.set({{"sync_hold", 1}}));
    // Still waiting until webwxsync fetches it.
    EXPECT_EQ(sync_check(sim, l, l.sync_key), selector_reply("0", "2"));

    const Json reply = sync_messages(sim, l, l.sync_key, l.skey);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(reply["AddMsgCount"], 1);
    ASSERT_EQ(reply["AddMsgList"].size(), 1u);
    const Json& m = reply["AddMsgList"][0];
    EXPECT_EQ(m["MsgId"], paid[0]["MsgId"]);
    EXPECT_TRUE(m["MsgId"].is_string());
    EXPECT_EQ(m["MsgType"], 49);
    EXPECT_EQ(m["AppMsgType"], 5);
    EXPECT_EQ(m["ToUserName"], l.init["User"]["UserName"]);
    const std::string content = m["Content"];
    // The content is matched as UTF-8 byte substrings; the summary counts this as the first
    // payment of the day, for 12.50.
    EXPECT_NE(content.find(utf8_bytes(u8"收款金额：￥12.50<br/>")), std::string::npos);
    EXPECT_NE(content.find(utf8_bytes(u8">汇总：今日第1笔收款，共计￥12.50<br/")),
              std::string::npos);
    EXPECT_NE(content.find("timestamp="), std::string::npos);
    EXPECT_NE(content.find("&lt;msg&gt;"), std::string::npos);
    const Json new_key = reply["SyncKey"];
    // The new key differs from the one sent, and its Count equals the number of entries in its
    // List.
    EXPECT_NE(new_key, l.sync_key);
    EXPECT_EQ(new_key["Count"], new_key["List"].size());

    // With the new key nothing is waiting and a sync returns no messages.
    EXPECT_EQ(sync_check(sim, l, new_key), selector_reply("0", "0"));
    EXPECT_EQ(sync_messages(sim, l, new_key, l.skey)["AddMsgCount"], 0);
    // A stale key still sees the message as new.
    EXPECT_EQ(sync_check(sim, l, l.sync_key), selector_reply("0", "2"));
}

TEST_F(SimTest, SyncRefreshesCookies) {
    const Login l = log_in(sim);
    // Built here rather than through sync_messages, because sync_messages returns only the parsed
    // body and this test needs the Set-Cookie headers of the reply.
    const Json body = {
        {"BaseRequest",
         {{"Uin", std::stoll(l.uin)}, {"Sid", l.sid}, {"Skey", l.skey}, {"DeviceID", device_id}}},
        {"SyncKey", l.sync_key},
        {"rr", -1728123456}};
    const auto res = post(sim, l.web_role,
                          std::string(mm) + "webwxsync?sid=" + l.sid + "&skey=" + l.skey +
                              "&pass_ticket=" + l.pass_ticket,
                          body.dump(), l.cookie);
    ASSERT_TRUE(res);
    const std::string cookies = cookie_header(*res);
    // Substring checks on the joined cookies: wxuin and wxsid with their values, the others by
    // name only.
    for (const std::string& expected :
         {"wxuin=" + l.uin, "wxsid=" + l.sid, std::string("webwx_data_ticket="),
          std::string("_expired"), std::string("wxpluginkey=")}) {
        EXPECT_NE(cookies.find(expected), std::string::npos) << expected;
    }
}

TEST_F(SimTest, PaymentLayoutsAndRepeatedNotice) {
    const Login l = log_in(sim);
    SimPayment merchant;
    merchant.layout = "merchant";
    merchant.trade_no = "4200000123201805231234567890";
    // A merchant layout sent twice yields two messages with different MsgId and the same content.
    merchant.twice = true;
    const Json paid = sim.pay("8.80", merchant);
    ASSERT_EQ(paid.size(), 2u);
    EXPECT_NE(paid[0]["MsgId"], paid[1]["MsgId"]);
    EXPECT_EQ(paid[0]["Content"], paid[1]["Content"]);
    const std::string content = paid[0]["Content"];
    EXPECT_NE(content.find(utf8_bytes(u8"交易单号：4200000123201805231234567890<br/>")),
              std::string::npos);
    EXPECT_NE(content.find(utf8_bytes(u8"截止该单，今日已收款1笔，共计￥8.80，可点击查看详情")),
              std::string::npos);
    EXPECT_NE(content.find(utf8_bytes(u8"买单时间：")), std::string::npos);
    // The merchant layout carries no timestamp= in its content, unlike the personal layout below.
    EXPECT_EQ(content.find("timestamp="), std::string::npos);

    SimPayment personal;
    personal.summary = "今日第9笔收款，共计￥99.00";
    // A fixed summary and timestamp must appear verbatim in the content, the timestamp followed by
    // an escaped '&'.
    personal.timestamp = 1527055509;
    const Json second = sim.pay("0.01", personal);
    ASSERT_EQ(second.size(), 1u);
    const std::string text = second[0]["Content"];
    EXPECT_NE(text.find(utf8_bytes(u8">汇总：今日第9笔收款，共计￥99.00<br/")), std::string::npos);
    EXPECT_NE(text.find("timestamp=1527055509&amp;"), std::string::npos);

    const Json reply = sync_messages(sim, l, l.sync_key, l.skey);
    // Three messages wait in all: two from the repeated merchant notice and one personal.
    EXPECT_EQ(reply["AddMsgCount"], 3);
}

TEST_F(SimTest, ImageAndFriendRequestMessages) {
    const Login l = log_in(sim);
    const Json image = sim.message(3);
    const Json request = sim.message(37, "你好");
    const Json text = sim.message(1, "hello");
    ASSERT_EQ(image.size(), 1u);
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(text.size(), 1u);

    // The messages come back in the order they were made: image, friend request, text.
    const Json reply = sync_messages(sim, l, l.sync_key, l.skey);
    ASSERT_EQ(reply["AddMsgList"].size(), 3u);
    const Json& img = reply["AddMsgList"][0];
    EXPECT_NE(img["Content"].get<std::string>().find("&lt;img length="), std::string::npos);
    // The image is fetched by its MsgId with the percent-encoded skey and the login cookie; the
    // same request for the text message's MsgId must answer 404.
    const auto picture =
        get(sim, l.web_role,
            std::string(mm) + "webwxgetmsgimg?&MsgID=" + img["MsgId"].get<std::string>() +
                "&skey=" + percent_at(l.skey) + "&type=slave",
            l.cookie);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_TRUE(is_jpeg(picture->body));
    const auto missing =
        get(sim, l.web_role,
            std::string(mm) + "webwxgetmsgimg?&MsgID=" + text[0]["MsgId"].get<std::string>() +
                "&skey=" + percent_at(l.skey) + "&type=slave",
            l.cookie);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    const Json& friend_request = reply["AddMsgList"][1];
    EXPECT_EQ(friend_request["MsgType"], 37);
    // A friend request carries a non-empty UserName, NickName and Ticket, and its greeting in
    // RecommendInfo.Content.
    for (const char* field : {"UserName", "NickName", "Ticket"}) {
        EXPECT_FALSE(friend_request["RecommendInfo"][field].get<std::string>().empty()) << field;
    }
    EXPECT_EQ(friend_request["RecommendInfo"]["Content"], utf8_bytes(u8"你好"));
    EXPECT_EQ(reply["AddMsgList"][2]["Content"], "hello");
}

TEST_F(SimTest, SyncCheckRefusals) {
    const Login l = log_in(sim);
    struct Case {
        const char* what;
        std::string role;
        std::string skey;
        std::string cookie;
        std::string expected;
    };
    // Each case spoils one thing: the push host that does not pair with the login answers 1100, a
    // wrong skey 1101, no cookie 1102.
    const Case cases[] = {
        {"wrong push host", "secondary_push_host", l.skey, l.cookie, selector_reply("1100", "0")},
        {"wrong skey", l.push_role, "@crypt_1_2", l.cookie, selector_reply("1101", "0")},
        {"no cookie", l.push_role, l.skey, "", selector_reply("1102", "0")},
    };
    for (const Case& c : cases) {
        const auto res = get(sim, c.role, synccheck_target(l, c.skey, l.sync_key), c.cookie);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->body, c.expected) << c.what;
    }
    // A payment is queued first, so the refused sync shows that a wrong skey hides waiting
    // messages: Ret 1101 and AddMsgCount 0.
    sim.pay("1.00");
    const Json wrong = sync_messages(sim, l, l.sync_key, "@crypt_1_2");
    EXPECT_EQ(wrong["BaseResponse"]["Ret"], 1101);
    EXPECT_EQ(wrong["AddMsgCount"], 0);

    bool reason_logged = false;
    // Some request in the log must give "wrong skey" as the reason in its outcome.
    for (const Json& r : sim.requests()) {
        reason_logged |= r["outcome"].get<std::string>().find("wrong skey") != std::string::npos;
    }
    EXPECT_TRUE(reason_logged);
}

TEST_F(SimTest, DropAndLogoutEndTheSession) {
    struct Case {
        const char* what;
        bool logout;
    };
    // Each case logs in afresh on the same simulator, then ends the session by logout or by a drop
    // from the control side.
    for (const Case c : {Case{"drop", false}, Case{"logout", true}}) {
        const Login l = log_in(sim);
        EXPECT_EQ(sync_check(sim, l, l.sync_key), selector_reply("0", "0")) << c.what;
        if (c.logout) {
            // Logout sends a form-encoded body, so it uses its own client instead of post, which
            // always labels the body as JSON.
            const auto res =
                client_for(sim, l.web_role)
                    ->Post(
                        (std::string(mm) + "webwxlogout?redirect=1&type=0&skey=" + l.skey).c_str(),
                        {{"Cookie", l.cookie}}, "sid=" + l.sid + "&uin=" + l.uin,
                        "application/x-www-form-urlencoded");
            ASSERT_TRUE(res);
        } else {
            ASSERT_TRUE(sim.drop());
        }
        // After either ending, sync check and webwxsync both answer 1101 with the old credentials.
        EXPECT_EQ(sync_check(sim, l, l.sync_key), selector_reply("1101", "0")) << c.what;
        EXPECT_EQ(sync_messages(sim, l, l.sync_key, l.skey)["BaseResponse"]["Ret"], 1101) << c.what;
    }
}

// With secondary_web_host set, the redirect names the secondary web host, log_in switches to the
// secondary pair, and the primary push host refuses the session with 1100.
TEST(SimSecondaryTest, RedirectToSecondaryWebHostPairsWithSecondaryPushHost) {
    SimOptions options;
    options.secondary_web_host = true;
    SimProcess sim(options);
    ASSERT_TRUE(sim.started());
    const Login l = log_in(sim);
    EXPECT_EQ(l.web_role, "secondary_web_host");
    EXPECT_EQ(l.init["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(sync_check(sim, l, l.sync_key), selector_reply("0", "0"));
    const auto wrong =
        get(sim, "primary_push_host", synccheck_target(l, l.skey, l.sync_key), l.cookie);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->body, selector_reply("1100", "0"));
}

// A request to the port of the other web host, naming `host` (the web host or its push host) in
// its Host header.
httplib::Result on_other_host(const SimProcess& sim, const std::string& host,
                              const std::string& method, const std::string& target,
                              const std::string& body = {}, const std::string& cookie = {}) {
    const std::string other = sim.state()["other_web_host"];
    httplib::SSLClient client("127.0.0.1", std::stoi(other.substr(other.find(':') + 1)));
    client.set_ca_cert_path(sim.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(40);
    httplib::Headers headers = {{"Host", host}};
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    // Only "GET" is a GET; any other method string is sent as a JSON POST.
    return method == "GET"
               ? client.Get(target.c_str(), headers)
               : client.Post(target.c_str(), headers, body, "application/json;charset=UTF-8");
}

// With --web-host other, one port serves both the web host and its push host "webpush." plus the
// web host name, telling them apart by the Host header.
TEST(SimOtherHostTest, RedirectToAnotherHostServesItsWebAndPushPathsOnOnePort) {
    SimOptions options;
    options.extra_args = {"--web-host", "other"};
    SimProcess sim(options);
    ASSERT_TRUE(sim.started());
    const std::string web = sim.state()["other_web_host"];
    ASSERT_EQ(web.rfind("localhost:", 0), 0u) << web;
    const std::string push = "webpush." + web;

    Login l;
    l.uuid = new_uuid(sim);
    const Json confirmed = sim.command("confirm");
    EXPECT_EQ(confirmed["web_host"], web);
    const std::string redirect = redirect_of(sim, l.uuid);
    ASSERT_EQ(redirect.rfind("https://" + web + "/", 0), 0u) << redirect;

    const auto ticket = on_other_host(sim, web, "GET", target_of(redirect));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(between(ticket->body, "<ret>", "</ret>"), "0") << ticket->body;
    l.skey = between(ticket->body, "<skey>", "</skey>");
    l.sid = between(ticket->body, "<wxsid>", "</wxsid>");
    l.uin = between(ticket->body, "<wxuin>", "</wxuin>");
    l.pass_ticket = between(ticket->body, "<pass_ticket>", "</pass_ticket>");
    l.cookie = cookie_header(*ticket);

    // An init that names another host than the one it goes to is refused.
    const auto misnamed = on_other_host(sim, sim.host("secondary_web_host"), "POST", init_target(l),
                                        init_body(l), l.cookie);
    ASSERT_TRUE(misnamed);
    // Parsed with exceptions on: a reply that is not JSON throws and fails the test.
    EXPECT_EQ(Json::parse(misnamed->body)["BaseResponse"]["Ret"], 1100);
    const auto init = on_other_host(sim, web, "POST", init_target(l), init_body(l), l.cookie);
    ASSERT_TRUE(init);
    l.init = Json::parse(init->body);
    EXPECT_EQ(l.init["BaseResponse"]["Ret"], 0);

    // The push host answers the sync check on the same port; the web host does not.
    const auto check = on_other_host(sim, push, "GET",
                                     synccheck_target(l, l.skey, l.init["SyncKey"]), {}, l.cookie);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->body, selector_reply("0", "0"));
    const auto wrong = on_other_host(sim, web, "GET",
                                     synccheck_target(l, l.skey, l.init["SyncKey"]), {}, l.cookie);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 404);

    // Requests on this port are logged as other_web_host or other_push_host. The expected order
    // follows the test: ticket page, misnamed init and init on the web host, the sync check on the
    // push host, then the 404 sync check on the web host.
    std::vector<std::string> roles;
    for (const Json& request : sim.requests()) {
        if (request["role"].get<std::string>().rfind("other_", 0) == 0) {
            roles.push_back(request["role"]);
        }
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"other_web_host", "other_web_host", "other_web_host",
                                               "other_push_host", "other_web_host"}));
}

TEST_F(SimTest, FaultsSpoilRequestsUntilSpentOrCleared) {
    // An error status for the next two login requests only.
    ASSERT_TRUE(sim.command(
        "fault",
        {{"role", "login_host"}, {"status", 503}, {"path", "/jslogin"}, {"count", 2}})["ok"]);
    for (int expected : {503, 503, 200}) {
        const auto res = get(sim, "login_host", jslogin_target(sim));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, expected);
    }
    // Garbage instead of a picture until cleared.
    ASSERT_TRUE(sim.command("fault", {{"role", "qr_host"}, {"garbage", true}})["ok"]);
    const std::string uuid = sim.state()["uuid"];
    // Only the garbage fault is left, since the 503 fault was spent after its two requests.
    EXPECT_EQ(sim.state()["faults"].size(), 1u);
    auto picture = get(sim, "qr_host", "/qrcode/" + uuid);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    // Garbage means a 200 reply whose body does not start with the PNG signature.
    EXPECT_NE(picture->body.rfind("\x89PNG", 0), 0u);
    ASSERT_TRUE(sim.command("fault", {{"clear", true}})["ok"]);
    picture = get(sim, "qr_host", "/qrcode/" + uuid);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->body.rfind("\x89PNG", 0), 0u);

    // A sync reply without its key, the messages still in it.
    const Login l = log_in(sim);
    // The fault drops SyncKey from webwxsync replies while the messages stay in them.
    ASSERT_TRUE(sim.command(
        "fault",
        {{"role", "primary_web_host"}, {"no_sync_key", true}, {"path", "webwxsync"}})["ok"]);
    sim.pay("2.00");
    const Json keyless = sync_messages(sim, l, l.sync_key, l.skey);
    EXPECT_EQ(keyless["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(keyless["AddMsgList"].size(), 1u);
    EXPECT_FALSE(keyless.contains("SyncKey"));

    // A black hole holds the request until the faults are cleared.
    ASSERT_TRUE(sim.command("fault", {{"role", "primary_push_host"}, {"black_hole", true}})["ok"]);
    // The sync check uses the stale key l.sync_key, so once released it still sees the 2.00
    // payment as new and answers selector 2.
    auto held = std::async(std::launch::async, [&] { return sync_check(sim, l, l.sync_key); });
    // The check must still be held after 1.5 s, showing that the black hole keeps the request
    // open.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    ASSERT_TRUE(sim.command("fault", {{"clear", true}})["ok"]);
    EXPECT_EQ(held.get(), selector_reply("0", "2"));

    // Unusable faults are refused; the command line adds one like the control interface.
    EXPECT_FALSE(sim.command("fault", {{"role", "nowhere"}, {"garbage", true}})["ok"]);
    EXPECT_FALSE(
        sim.command("fault", {{"role", "qr_host"}, {"garbage", true}, {"status", 500}})["ok"]);
    // The command line reaches the simulator through its directory. The clear before left no
    // faults, so this fault must be the only one, with one use remaining.
    EXPECT_EQ(test::run_program(SimProcess::program(), {"fault", "login_host", "--status", "500",
                                                        "--count", "1", "--dir", sim.dir()})
                  .exit_code,
              0);
    const Json faults = sim.state()["faults"];
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["role"], "login_host");
    EXPECT_EQ(faults[0]["status"], 500);
    EXPECT_EQ(faults[0]["remaining"], 1);
}

// The command line reaches a running simulator through its directory.
TEST_F(SimTest, CommandLineQueuesPayment) {
    // Logs in first so the payment has a session to be queued for.
    log_in(sim);
    const std::string command = SimProcess::program() + " pay 12.50 --dir " + sim.dir();
    // Reads everything the command prints on standard output, then decodes its exit status from
    // pclose with WIFEXITED and WEXITSTATUS.
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string printed;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        printed += buffer;
    }
    const int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    const Json reply = Json::parse(printed, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << printed;
    EXPECT_EQ(reply["ok"], true);
    EXPECT_NE(
        reply["messages"][0]["Content"].get<std::string>().find(utf8_bytes(u8"收款金额：￥12.50")),
        std::string::npos);
    // The message is only queued: the session shows exactly one waiting message until a sync
    // fetches it.
    EXPECT_EQ(sim.state()["session"]["waiting"].size(), 1u);

    // A simulator that does not answer gives a non-zero exit status.
    const int refused = std::system(
        (SimProcess::program() + " pay 1 --control http://127.0.0.1:1 2>/dev/null >/dev/null")
            .c_str());
    EXPECT_NE(WEXITSTATUS(refused), 0);
}

} // namespace
} // namespace qinghe::test
