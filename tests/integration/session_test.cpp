// The web session against the local stand-in for the WeChat servers: every protocol step, with
// what the client sent checked in the server's request log.

#include "http/endpoint_settings.h"
#include "session_support.h"
#include "support/qr_decode.h"
#include "support/sim_process.h"
#include "util/codec.h"
#include "util/json_document.h"
#include "wechat/web_session.h"

#include <future>
#include <gtest/gtest.h>
#include <set>

namespace qinghe {
namespace {

using test::query_value;

using Json = nlohmann::json;
using test::SimOptions;
using test::SimProcess;

// The simulator reports its values as UTF-8 JSON strings, while the session keeps its fields as
// GBK Text, so tests convert the expected side before comparing; a value that is not a JSON string
// (a null from a missing key, or a number) throws instead of comparing.
Text gbk(const Json& value) {
    return utf8_to_gbk(value.get<std::string>());
}

// The last logged request whose target starts with `path`.
Json last_request(const SimProcess& sim, const std::string& path) {
    // Stays null when no logged request matches, so a test that reads a field of the result fails
    // there rather than checking some other request.
    Json found;
    for (const Json& entry : sim.requests()) {
        // rfind with position 0 is a prefix test, and each later match overwrites `found`, so the
        // newest matching entry is returned.
        if (entry.value("target", "").rfind(path, 0) == 0) {
            found = entry;
        }
    }
    return found;
}

// Each test calls start before anything else, and log_in only after start; until then both
// pointers are null.
class SessionTest : public ::testing::Test {
protected:
    // Calling start again replaces the running simulator and builds a new session against it,
    // which gives a test a fresh server and client.
    void start(const SimOptions& options = {}) {
        sim_ = std::make_unique<SimProcess>(options);
        ASSERT_TRUE(sim_->started());
        // The session takes its hosts from the simulator's endpoint settings, so every request
        // goes to the local simulator.
        session_ = std::make_unique<WebSession>(sim_->endpoint_settings());
    }

    // QR code, scan, confirmation, ticket and init: a working session.
    void log_in() {
        // ASSERT_NO_FATAL_FAILURE carries a failed assertion inside the helper out of log_in, so
        // the steps below do not run on a half-made session.
        ASSERT_NO_FATAL_FAILURE(test::take_login_ticket(*sim_, *session_));
        Text nick;
        session_->init_session(nick);
        ASSERT_TRUE(session_->last_outcome().usable()) << session_->last_outcome().reason;
        // sync_check and sync_messages send this key, so a session without one is not usable for
        // the tests that follow.
        ASSERT_FALSE(session_->sync_key.empty());
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<WebSession> session_;
};

TEST_F(SessionTest, QrCodeDecodesToTheLoginAddressOfItsUuid) {
    start();
    // The uuid starts with a known value, so the check below shows that the fetch replaced it with
    // the simulator's uuid.
    Text uuid = "previous";
    const Bytes image = session_->fetch_qr_code(uuid);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(uuid, gbk(sim_->state()["uuid"]));
    // The decoder returns UTF-8, so the expected login address is converted from GBK before
    // comparing.
    EXPECT_EQ(test::decode_qr_png(std::string(image.begin(), image.end())),
              gbk_to_utf8(login_address(uuid)));
    EXPECT_FALSE(session_->cookie.empty()); // the web host's first-visit cookies
    EXPECT_TRUE(session_->last_outcome().usable());

    const Json jslogin = last_request(*sim_, "/jslogin");
    const std::string target = jslogin["target"];
    EXPECT_EQ(query_value(target, "appid"), "yg924p59b5h35dxbnj");
    EXPECT_EQ(query_value(target, "redirect_uri"),
              "https%3A%2F%2F" + sim_->host("primary_web_host") +
                  "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage");
    // Its value changes from request to request, so only its length, 13 characters, is fixed.
    EXPECT_EQ(query_value(target, "_").size(), 13u);
    // The jslogin request already carries the cookies that the web host set on the first visit.
    EXPECT_EQ(jslogin["headers"].value("Cookie", ""), gbk_to_utf8(session_->cookie));
}

TEST_F(SessionTest, AnErrorPageIsNoQrCode) {
    start();
    for (const int status : {404, 500}) {
        // A fault with count 1 spoils exactly one request, so each pass of the loop meets its own
        // error page.
        ASSERT_TRUE(sim_->fault({{"role", "qr_host"}, {"status", status}, {"count", 1}}));
        Text uuid = "previous";
        EXPECT_TRUE(session_->fetch_qr_code(uuid).empty()) << status;
        // When the fetch fails, the uuid keeps its earlier value rather than being cleared.
        EXPECT_EQ(uuid, "previous");
        EXPECT_EQ(session_->last_outcome().kind, RequestOutcome::Kind::unusable);
        // The reason names the status, e.g. "HTTP 404" on the first pass and "HTTP 500" on the
        // second.
        EXPECT_EQ(session_->last_outcome().reason, "HTTP " + std::to_string(status));
    }
    Text uuid;
    // Both faults were used up by the loop, so this third fetch reaches the normal QR host.
    EXPECT_FALSE(session_->fetch_qr_code(uuid).empty()); // the fault is spent
    EXPECT_FALSE(uuid.empty());
}

TEST_F(SessionTest, LoginPollGoesFromWaitingToScannedToConfirmed) {
    start();
    Text uuid;
    ASSERT_FALSE(session_->fetch_qr_code(uuid).empty());
    Text login_cookie = session_->cookie_text();
    Bytes avatar;

    // Before any scan the poll answers 408 and leaves the avatar empty.
    EXPECT_EQ(session_->poll_login(uuid, login_cookie, avatar), 408); // held, nothing happened
    EXPECT_TRUE(avatar.empty());

    ASSERT_TRUE(sim_->scan());
    EXPECT_EQ(session_->poll_login(uuid, login_cookie, avatar), 201);
    // More than two bytes are required before the first two are indexed; 0xFF 0xD8 is how a JPEG
    // starts.
    ASSERT_GT(avatar.size(), 2u);
    EXPECT_EQ(avatar[0], 0xFF); // the scanning account's picture, a JPEG
    EXPECT_EQ(avatar[1], 0xD8);

    ASSERT_TRUE(sim_->confirm());
    EXPECT_EQ(session_->poll_login(uuid, login_cookie, avatar), 200);
    // The 200 reply names the web host through its redirect, and the session derives both the web
    // host and the push host from it.
    EXPECT_EQ(session_->web_host, sim_->host("primary_web_host"));
    EXPECT_EQ(session_->push_host, sim_->host("primary_push_host"));
    EXPECT_TRUE(starts_with(session_->redirect_uri, "https://" + session_->web_host +
                                                        "/cgi-bin/mmwebwx-bin/webwxnewloginpage?"))
        << session_->redirect_uri;

    const std::string target = last_request(*sim_, "/cgi-bin/mmwebwx-bin/login")["target"];
    EXPECT_EQ(query_value(target, "loginicon"), "true");
    EXPECT_EQ(query_value(target, "uuid"), gbk_to_utf8(uuid));
    EXPECT_EQ(query_value(target, "tip"), "0");
    // Like "_", this value changes per request, so only its length, 9 characters, is checked.
    EXPECT_EQ(query_value(target, "r").size(), 9u);
}

TEST_F(SessionTest, ExpiredCodeAnswersFourHundred) {
    start();
    Text uuid;
    ASSERT_FALSE(session_->fetch_qr_code(uuid).empty());
    Text login_cookie = session_->cookie_text();
    Bytes avatar;
    ASSERT_TRUE(sim_->expire());
    // Once the code has expired, the poll answers 400.
    EXPECT_EQ(session_->poll_login(uuid, login_cookie, avatar), 400);
}

TEST_F(SessionTest, SecondaryWebHostPairsWithTheSecondaryPushHost) {
    SimOptions options;
    // With this option the confirmation redirects to the secondary web host instead of the primary
    // one.
    options.secondary_web_host = true;
    start(options);
    log_in();
    EXPECT_EQ(session_->web_host, sim_->host("secondary_web_host"));
    EXPECT_EQ(session_->push_host, sim_->host("secondary_push_host"));

    // The init request to any host but the primary one carries the second header block.
    const Json init = last_request(*sim_, "/cgi-bin/mmwebwx-bin/webwxinit");
    const Json& headers = init["headers"];
    const std::string host = sim_->host("secondary_web_host");
    EXPECT_EQ(headers.value("Host", ""), host);
    EXPECT_EQ(headers.value("Origin", ""), "https://" + host);
    EXPECT_EQ(headers.value("Referer", ""), "https://" + host + "/?&lang=zh_CN");
    EXPECT_EQ(headers.value("User-Agent", ""),
              "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/55.0.2883.87 Safari/537.36");

    // -1 is not a value sync_check reports, so the check below shows that it wrote 0.
    int has_new = -1;
    EXPECT_TRUE(session_->sync_check(has_new));
    EXPECT_EQ(has_new, 0);
    EXPECT_TRUE(session_->last_outcome().usable()) << session_->last_outcome().reason;
}

TEST_F(SessionTest, AnyOtherWebHostHasItsOwnPushHostAndIsNamedInTheInitHeaders) {
    SimOptions options;
    // "--web-host other" makes the redirect name a host that is neither the primary nor the
    // secondary, of the form "localhost:PORT".
    options.extra_args = {"--web-host", "other"}; // the redirect names "localhost:PORT"
    start(options);
    log_in();
    const std::string other = sim_->state()["other_web_host"];
    ASSERT_EQ(other.rfind("localhost:", 0), 0u) << other;
    EXPECT_EQ(session_->web_host, other);
    // The push host is derived by prefixing "webpush.", e.g. "localhost:PORT" becomes
    // "webpush.localhost:PORT".
    EXPECT_EQ(session_->push_host, "webpush." + other);

    // The init request names the host it goes to, not the configured secondary web host; the
    // server refuses an init that names another.
    const Json init = last_request(*sim_, "/cgi-bin/mmwebwx-bin/webwxinit");
    // The role in the log shows which of the simulator's hosts actually took the request.
    EXPECT_EQ(init["role"], "other_web_host");
    EXPECT_EQ(init["headers"].value("Host", ""), other);
    EXPECT_EQ(init["headers"].value("Origin", ""), "https://" + other);
    EXPECT_EQ(init["headers"].value("Referer", ""), "https://" + other + "/?&lang=zh_CN");
    // The server logs "0: initialised" only when it accepted the init.
    EXPECT_EQ(init["outcome"], "0: initialised");

    // The sync check reaches the other host's push host and finds the session alive.
    ASSERT_FALSE(sim_->pay("0.02").empty());
    int has_new = 0;
    EXPECT_TRUE(session_->sync_check(has_new));
    EXPECT_EQ(has_new, 1);
    const Json check = last_request(*sim_, "/cgi-bin/mmwebwx-bin/synccheck");
    EXPECT_EQ(check["role"], "other_push_host");
    EXPECT_EQ(check["headers"].value("Host", ""), "webpush." + other);
    std::vector<WebMessage> messages;
    session_->sync_messages(messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0].content, "收款金额：￥0.02<br/>"));
}

TEST_F(SessionTest, TicketAndInitFillEveryField) {
    start();
    log_in();
    const Json state = sim_->state()["session"];
    EXPECT_EQ(session_->skey, gbk(state["skey"]));
    EXPECT_EQ(session_->wxsid, gbk(state["sid"]));
    EXPECT_EQ(session_->wxuin, gbk(state["uin"]));
    EXPECT_EQ(session_->pass_ticket, gbk(state["pass_ticket"]));
    EXPECT_EQ(session_->webwx_data_ticket, gbk(state["webwx_data_ticket"]));
    EXPECT_EQ(session_->user_name, gbk(state["user_name"]));
    // The simulator's account always has this nick name; the other fields are compared against its
    // session state.
    EXPECT_EQ(session_->nick_name, "青禾小店");
    EXPECT_FALSE(session_->client_version.empty());
    for (const char* name : {"wxuin=", "wxsid=", "webwx_data_ticket=", "webwx_auth_ticket="}) {
        EXPECT_TRUE(contains(session_->cookie, name)) << name << " in " << session_->cookie;
    }
    // The sync key is four pairs joined by "|", so it holds three separators, matching the Count
    // of 4 checked in the sync body.
    EXPECT_EQ(std::count(session_->sync_key.begin(), session_->sync_key.end(), '|'), 3);

    // The init body carries every value as a JSON string, the account number included.
    const Json init = last_request(*sim_, "/cgi-bin/mmwebwx-bin/webwxinit");
    const Json body = Json::parse(init["body"].get<std::string>());
    // In the init body Uin is a JSON string, equal to the string in the simulator's state; the
    // sync body sends it as a number instead.
    EXPECT_EQ(body["BaseRequest"]["Uin"], state["uin"]);
    EXPECT_EQ(body["BaseRequest"]["Sid"], state["sid"]);
    EXPECT_EQ(body["BaseRequest"]["Skey"], state["skey"]);
    // The device id is random, so only its length, 16 characters, is checked.
    EXPECT_EQ(body["BaseRequest"]["DeviceID"].get<std::string>().size(), 16u);
    EXPECT_EQ(init["headers"].value("Content-Type", ""), "application/json;charset=UTF-8");
    EXPECT_EQ(query_value(init["target"], "pass_ticket"), state["pass_ticket"]);
}

TEST_F(SessionTest, RefusedTicketReportsTheServersReason) {
    start();
    Text uuid;
    ASSERT_FALSE(session_->fetch_qr_code(uuid).empty());
    Text login_cookie = session_->cookie_text();
    Bytes avatar;
    // Refusal is set before confirmation, so the login poll still reaches 200 and only the ticket
    // request fails.
    ASSERT_TRUE(sim_->refuse_login());
    ASSERT_TRUE(sim_->confirm());
    ASSERT_EQ(session_->poll_login(uuid, login_cookie, avatar), 201);
    ASSERT_EQ(session_->poll_login(uuid, login_cookie, avatar), 200);
    EXPECT_FALSE(session_->fetch_login_ticket());
    // A refused ticket leaves skey empty, and the server's text is kept in ticket_message.
    EXPECT_TRUE(session_->skey.empty());
    EXPECT_TRUE(contains(session_->ticket_message, "网页微信")) << session_->ticket_message;
}

TEST_F(SessionTest, SyncCheckWakesForANoticeAndTheSyncReturnsExactlyTheSentMessages) {
    SimOptions options;
    // A sync_hold of 30 makes the server hold the check up to 30 s, so a prompt return can only
    // come from the payment that arrives.
    options.sync_hold = 30; // the check only returns early because a message arrives
    start(options);
    log_in();

    int has_new = 0;
    // The check runs on another thread while this one pays; check.get() waits for it to finish, so
    // has_new is read only after it was written.
    auto check = std::async(std::launch::async, [&] { return session_->sync_check(has_new); });
    ASSERT_FALSE(sim_->pay("0.01").empty());
    ASSERT_TRUE(check.get());
    EXPECT_EQ(has_new, 1);

    test::SimPayment merchant;
    merchant.layout = "merchant";
    // pay returns the messages the server sent; the merchant layout carries a transaction number
    // ("交易单号").
    const Json sent = sim_->pay("12.50", merchant);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_FALSE(sim_->message(1, "你好").empty());

    const Text key_before = session_->sync_key;
    // Five empty entries go in first; the size of 3 below shows that sync_messages replaced the
    // vector's contents rather than appending to them.
    std::vector<WebMessage> messages(5); // replaced, not appended to
    session_->sync_messages(messages);
    ASSERT_TRUE(session_->last_outcome().usable()) << session_->last_outcome().reason;
    // The messages come in send order: the 0.01 notice, the 12.50 notice, then the text.
    ASSERT_EQ(messages.size(), 3u);
    // Ids as the server sent them: NewMsgId is a 19-digit JSON number.
    EXPECT_EQ(messages[1].msg_id, gbk(sent[0]["MsgId"]));
    // A 19-digit id is beyond 2^53, the range in which a double holds every integer exactly, so
    // the comparison catches a reading that passes through a double.
    EXPECT_EQ(messages[1].new_msg_id, std::to_string(sent[0]["NewMsgId"].get<std::uint64_t>()));
    EXPECT_EQ(messages[1].new_msg_id.size(), 19u);
    EXPECT_EQ(messages[0].msg_type, "49");
    EXPECT_TRUE(contains(messages[0].content, "收款金额：￥0.01<br/>")) << messages[0].content;
    EXPECT_TRUE(contains(messages[0].content, "timestamp="));
    EXPECT_TRUE(contains(messages[0].content, "&lt;")); // entities kept as sent
    EXPECT_EQ(messages[1].msg_type, "49");
    EXPECT_TRUE(contains(messages[1].content, "收款金额：￥12.50<br/>"));
    EXPECT_TRUE(contains(messages[1].content, "交易单号："));
    EXPECT_EQ(messages[2].msg_type, "1");
    EXPECT_EQ(messages[2].content, "你好");
    for (const WebMessage& message : messages) {
        EXPECT_EQ(message.from_other, 1);
        EXPECT_EQ(message.to_user_name, session_->user_name);
        EXPECT_TRUE(message.image.empty());
    }
    // A successful sync moves the key past the messages it returned.
    EXPECT_NE(session_->sync_key, key_before);

    // Fetched messages are not offered again.
    sim_->set({{"sync_hold", 0.2}});
    EXPECT_TRUE(session_->sync_check(has_new));
    EXPECT_EQ(has_new, 0);
}

TEST_F(SessionTest, SyncRequestsCarryTheSessionsKeysOnTheWire) {
    start();
    log_in();
    const Text key = session_->sync_key;
    int has_new = 0;
    ASSERT_TRUE(session_->sync_check(has_new));
    const Json check = last_request(*sim_, "/cgi-bin/mmwebwx-bin/synccheck");
    const std::string target = check["target"];
    // The "@" in skey must go as %40 and each "|" of the sync key as %7C, e.g. "1_100|2_200"
    // becomes "1_100%7C2_200".
    EXPECT_EQ(query_value(target, "skey"), gbk_to_utf8(replace_all(session_->skey, "@", "%40")));
    EXPECT_EQ(query_value(target, "synckey"), gbk_to_utf8(replace_all(key, "|", "%7C")));
    EXPECT_EQ(query_value(target, "uin"), gbk_to_utf8(session_->wxuin));
    EXPECT_EQ(query_value(target, "deviceid").size(), 16u);
    EXPECT_EQ(check["headers"].value("Referer", ""),
              "https://" + gbk_to_utf8(session_->web_host) + "/");

    ASSERT_FALSE(sim_->pay("1").empty());
    std::vector<WebMessage> messages;
    session_->sync_messages(messages);
    ASSERT_EQ(messages.size(), 1u);
    const Json sync = last_request(*sim_, "/cgi-bin/mmwebwx-bin/webwxsync");
    const Json body = Json::parse(sync["body"].get<std::string>());
    // In the sync body the account number is a JSON number, so stoll of the session's string must
    // equal it.
    EXPECT_EQ(body["BaseRequest"]["Uin"], std::stoll(session_->wxuin)); // a number here
    EXPECT_EQ(body["SyncKey"]["Count"], 4);
    ASSERT_EQ(body["SyncKey"]["List"].size(), 4u);
    // Each pair reads "Key_Val", so the first List entry must print back as the text before the
    // first "|".
    const std::string first_pair = gbk_to_utf8(text_before_first(key, "|"));
    EXPECT_EQ(std::to_string(body["SyncKey"]["List"][0]["Key"].get<long long>()) + "_" +
                  std::to_string(body["SyncKey"]["List"][0]["Val"].get<long long>()),
              first_pair);
    const std::string rr = std::to_string(body["rr"].get<long long>());
    // rr is compared by shape only: a negative number whose text starts "-1728" and is 11
    // characters long, sign included.
    EXPECT_EQ(rr.substr(0, 5), "-1728");
    EXPECT_EQ(rr.size(), 11u);
    // nlohmann::json keeps object keys sorted, so this list shows which members exist and that
    // there are no others; the order on the wire is checked by the byte comparison below.
    std::vector<std::string> members;
    for (const auto& [name, value] : body.items()) {
        members.push_back(name);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"BaseRequest", "SyncKey", "rr"}));

    // Byte for byte, with the random device id and rr as sent.
    std::string pairs;
    // Each pair becomes one List entry, e.g. "1_100" gives {"Key":1,"Val":100}; the entries are
    // joined by commas.
    for (const Text& pair : split_text(key, "|")) {
        pairs += std::string(pairs.empty() ? "" : ",") + R"({"Key":)" +
                 gbk_to_utf8(text_before_first(pair, "_")) + R"(,"Val":)" +
                 gbk_to_utf8(text_after_last(pair, "_")) + "}";
    }
    // The device id and rr are random, so they are taken from the sent body; everything else must
    // match byte for byte.
    const std::string expected =
        R"({"BaseRequest":{"Uin":)" + gbk_to_utf8(session_->wxuin) + R"(,"Sid":")" +
        gbk_to_utf8(session_->wxsid) + R"(","Skey":")" + gbk_to_utf8(session_->skey) +
        R"(","DeviceID":")" + body["BaseRequest"]["DeviceID"].get<std::string>() +
        R"("},"SyncKey":{"Count":4,"List":[)" + pairs + R"(]},"rr":)" + rr + "}";
    EXPECT_EQ(sync["body"].get<std::string>(), expected);
}

TEST_F(SessionTest, EveryRequestAfterTheFirstToAHostResumesItsTlsSession) {
    start();
    log_in();
    int has_new = 0;
    // Each round makes one sync check and one sync against the session's hosts, so every host gets
    // repeat connections.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(session_->sync_check(has_new));
        ASSERT_FALSE(sim_->pay("1").empty());
        std::vector<WebMessage> messages;
        session_->sync_messages(messages);
        ASSERT_EQ(messages.size(), 1u);
    }
    // Every request is a connection of its own; the server saw a full handshake only on the
    // first connection to each of its hosts.
    std::set<std::string> roles_seen;
    int resumed = 0;
    for (const Json& entry : sim_->requests()) {
        const std::string role = entry["role"];
        // insert reports true only on the first request seen for a role, which is the only one
        // allowed a full handshake.
        const bool first = roles_seen.insert(role).second;
        EXPECT_EQ(entry["tls_resumed"], !first) << role << " " << entry["target"];
        resumed += first ? 0 : 1;
    }
    // At least six requests must have resumed a session.
    EXPECT_GE(resumed, 6);
}

TEST_F(SessionTest, ImageAndFriendRequestMessages) {
    start();
    log_in();
    ASSERT_FALSE(sim_->message(3).empty());
    // message returns what the server sent; exactly one friend request is expected.
    const Json request = sim_->message(37);
    ASSERT_EQ(request.size(), 1u);
    std::vector<WebMessage> messages;
    session_->sync_messages(messages);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].msg_type, "3");
    ASSERT_GT(messages[0].image.size(), 2u);
    // 0xFF is how a JPEG starts, so the image bytes were actually fetched.
    EXPECT_EQ(messages[0].image[0], 0xFF);

    // A friend request names the asking user in its recommendation, not as its sender.
    const Json& info = request[0]["RecommendInfo"];
    EXPECT_EQ(messages[1].msg_type, "37");
    EXPECT_EQ(messages[1].from_user_name, gbk(info["UserName"]));
    // The sender field of a friend request holds a different user from the one asking.
    EXPECT_NE(messages[1].from_user_name, gbk(request[0]["FromUserName"]));
    EXPECT_EQ(messages[1].recommend_ticket, gbk(info["Ticket"]));
    EXPECT_EQ(messages[1].recommend_nick_name, gbk(info["NickName"]));
    EXPECT_FALSE(messages[1].recommend_ticket.empty());
    EXPECT_EQ(messages[1].from_other, 1);
}

TEST_F(SessionTest, DroppedAndLoggedOutSessionsFailTheSyncCheck) {
    start();
    log_in();
    int has_new = 0;
    ASSERT_TRUE(session_->sync_check(has_new));
    ASSERT_TRUE(sim_->drop());
    // 7 is not a value sync_check reports, so the check below shows that a failed check leaves
    // has_new untouched.
    has_new = 7;
    EXPECT_FALSE(session_->sync_check(has_new));
    EXPECT_EQ(has_new, 7);

    // The second start replaces the simulator and the session, giving the logout case a fresh
    // login.
    start();
    log_in();
    session_->logout();
    const Json logout = last_request(*sim_, "/cgi-bin/mmwebwx-bin/webwxlogout");
    EXPECT_EQ(logout["method"], "POST");
    // The logout is a form POST carrying sid and uin, e.g. "sid=SID&uin=UIN".
    EXPECT_EQ(logout["body"], gbk_to_utf8("sid=" + session_->wxsid + "&uin=" + session_->wxuin));
    EXPECT_FALSE(session_->sync_check(has_new));
}

TEST_F(SessionTest, AMessageTheAccountSentItselfIsMarkedAsSuch) {
    start();
    log_in();
    const Json own = sim_->command(
        "message", {{"type", 1}, {"content", "own"}, {"from", gbk_to_utf8(session_->user_name)}});
    ASSERT_TRUE(own.value("ok", false)) << own;
    ASSERT_FALSE(sim_->message(1, "你好").empty());
    std::vector<WebMessage> messages;
    session_->sync_messages(messages);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].content, "own");
    // from_other is 0 for the account's own message and 1 for a message from anyone else.
    EXPECT_EQ(messages[0].from_other, 0);
    EXPECT_EQ(messages[1].from_other, 1);
}

TEST_F(SessionTest, AReplyWithoutAKeyKeepsTheSessionsSyncKeyAndItsMessagesComeAgain) {
    start();
    log_in();
    const Text key = session_->sync_key;
    ASSERT_FALSE(key.empty());
    // The fault strips the sync key from a single webwxsync reply, so only the next sync is
    // affected.
    ASSERT_TRUE(sim_->fault({{"role", "primary_web_host"},
                             {"no_sync_key", true},
                             {"path", "webwxsync"},
                             {"count", 1}}));
    ASSERT_FALSE(sim_->pay("3.30").empty());
    std::vector<WebMessage> messages;
    session_->sync_messages(messages); // the notice comes, but without a key to move past it
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(session_->sync_key, key);
    // A reply without a key yields no messages and leaves the old key, so the same messages are
    // still waiting.
    EXPECT_EQ(session_->last_outcome().reason, "no sync key in the reply");

    // A wrong skey makes the server answer Ret 1101 without a key, and again nothing moves.
    session_->skey = "@crypt_wrong"; // the server refuses the sync and sends no key
    session_->sync_messages(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(session_->sync_key, key);
    EXPECT_EQ(session_->last_outcome().reason, "Ret 1101");

    // With the server's skey restored, the sync returns the payment held back twice and then
    // advances the key.
    session_->skey = gbk(sim_->state()["session"]["skey"]);
    session_->sync_messages(messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0].content, "收款金额：￥3.30<br/>"));
    EXPECT_NE(session_->sync_key, key);
}

TEST_F(SessionTest, ALogoutTheServerNeverAnswersGivesUpWithinItsLimit) {
    start();
    log_in();
    ASSERT_TRUE(
        sim_->fault({{"role", "primary_web_host"}, {"black_hole", true}, {"path", "webwxlogout"}}));
    auto logout = std::async(std::launch::async, [&] { session_->logout(); });
    // Bounded well below the usual 60 s request limit, so that a missing limit fails here.
    ASSERT_EQ(logout.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(session_->last_outcome().kind, RequestOutcome::Kind::no_reply);
    EXPECT_EQ(session_->last_outcome().reason, "timed out");
}

} // namespace
} // namespace qinghe
