// How the session reads the server's replies: each case scripts one reply on a loopback HTTPS
// server and checks what the session made of it, and what it sent.

#include "session_support.h"
#include "support/https_server.h"
#include "support/test_paths.h"
#include "util/codec.h"
#include "wechat/web_session.h"

#include <cctype>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace qinghe {
namespace {

using test::query_value;

using Kind = RequestOutcome::Kind;

// An HTTPS server that answers every request with the reply the test set last.
class ScriptedHost {
public:
    // The handler runs on the server's own thread, while answer() runs on the test thread. Both
    // touch reply_ only under mutex_, and the handler returns a copy, so a reply being sent is not
    // changed by a later answer().
    ScriptedHost()
        : server_([this](const test::RecordedRequest&) {
              std::lock_guard lock(mutex_);
              return reply_;
          }) {
        // A server that failed to start is recorded as a test failure, but construction still
        // finishes. The requests that follow then fail with their own messages.
        EXPECT_TRUE(server_.ready()) << server_.error();
    }
    // Sets the reply for every request from now on, until the next call.
    void answer(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::string host() const { return server_.host(); }
    /// The same server by the name "localhost" (its certificate holds that name).
    std::string named_host() const { return "localhost" + host().substr(host().find(':')); }
    // The authority file the client needs to accept this server's certificate. all_on() passes it
    // on as endpoints.ca_file.
    std::string ca_file() const { return server_.ca_file(); }
    /// The last request received.
    test::RecordedRequest last_request() const {
        // Copies the server's whole request log. With no request yet, the result is a default
        // RecordedRequest, so the tests' reads of target or body still work.
        const auto requests = server_.requests();
        return requests.empty() ? test::RecordedRequest{} : requests.back();
    }

private:
    // Members are destroyed in reverse order of declaration. server_ is declared last, so it goes
    // first, and its handler can never reach a destroyed mutex_ or reply_.
    std::mutex mutex_;
    std::string reply_;
    test::HttpsServer server_;
};

// Sends web, login and QR requests to the one scripted server. The push and secondary hosts get
// plain names that tests only compare against. Tests that make a sync check point push_host at the
// server themselves.
EndpointSettings all_on(const ScriptedHost& server) {
    EndpointSettings endpoints;
    endpoints.primary_web_host = endpoints.login_host = endpoints.qr_host = server.host();
    endpoints.ca_file = server.ca_file();
    endpoints.primary_push_host = "push.primary";
    endpoints.secondary_push_host = "push.secondary";
    endpoints.secondary_web_host = "web.secondary";
    return endpoints;
}

// u8 literals are char8_t text and do not convert to std::string. This copies their UTF-8 bytes so
// they can be scripted as replies or compared as expected text.
std::string utf8(std::u8string_view text) {
    return std::string(utf8_bytes(text));
}

TEST(LoginPollReplies, TheCodeAfterWindowCodeDecides) {
    struct Case {
        const char* reply;
        int code;
        // The decoded bytes of the base64 userAvatar; the case with "QUJD" expects "ABC".
        const char* avatar;
        const char* web_host;
        Kind outcome;
    } cases[] = {
        {"window.code=408;", 408, "", "", Kind::usable},
        {"window.code=201;window.userAvatar = 'data:img/jpg;base64,QUJD';", 201, "ABC", "",
         Kind::usable},
        {"window.code=201;", 201, "", "", Kind::usable}, // no picture: still scanned
        // A confirmation whose ticket, uuid and scan time hold "408" and "201" is a confirmation.
        {"window.code=200;window.redirect_uri=\"https://h.example/cgi-bin/mmwebwx-bin/"
         "webwxnewloginpage?ticket=A408x@qrticket_0&uuid=201a==&lang=zh_CN&scan=1463755201\";",
         200, "", "h.example", Kind::usable},
        // A confirmation without a redirect names no host to ask for the ticket.
        {"window.code=200;", 200, "", "", Kind::unusable},
        {"window.code=400;", 400, "", "", Kind::usable},
        // A code the driver cannot act on would only come again at once.
        {"window.code=500;", 500, "", "", Kind::unusable},
        // Without the marker the reply is searched for the codes in a fixed order.
        {"code 408 and 200", 408, "", "", Kind::usable},
        {"something 201", 201, "", "", Kind::usable},
        {"", 0, "", "", Kind::unusable},
        {"<html>busy</html>", 0, "", "", Kind::unusable},
        {"window.code=;", 0, "", "", Kind::unusable},
    };
    // One server and one session serve every case. Each case sets a new reply and clears web_host
    // first.
    ScriptedHost server;
    WebSession session(all_on(server));
    for (const auto& c : cases) {
        server.answer(c.reply);
        // A redirect from an earlier case would otherwise leave its host here and hide whether
        // this reply set one.
        session.web_host.clear();
        Text cookie;
        Bytes avatar;
        EXPECT_EQ(session.poll_login("uuid", cookie, avatar), c.code) << c.reply;
        EXPECT_EQ(to_text(avatar), c.avatar) << c.reply;
        // Only a code-200 reply with a redirect_uri sets web_host. The long confirmation case sets
        // it to "h.example", and all other cases leave it empty.
        EXPECT_EQ(session.web_host, c.web_host) << c.reply;
        EXPECT_EQ(session.last_outcome().kind, c.outcome) << c.reply;
        // The reason is empty exactly when the outcome is usable, so every unusable case must say
        // why.
        EXPECT_EQ(session.last_outcome().reason.empty(), c.outcome == Kind::usable) << c.reply;
    }
}

TEST(LoginPollReplies, RedirectHostChoosesThePushHost) {
    ScriptedHost server;
    EndpointSettings endpoints = all_on(server);
    // Only this name counts as the primary web host. The secondary one, "web.secondary", comes
    // from all_on().
    endpoints.primary_web_host = "wx.example";
    WebSession session(endpoints);
    struct Case {
        const char* web_host;
        const char* push_host;
    } cases[] = {
        {"wx.example", "push.primary"},
        {"WX.Example", "push.primary"}, // host names know no letter case
        {"web.secondary", "push.secondary"},
        {"Web.SECONDARY", "push.secondary"},
        // Any other web host has its push host beside it.
        {"wx8.example", "webpush.wx8.example"},
        {"web2.wechat.example:8443", "webpush.web2.wechat.example:8443"},
        {"wx.example.evil", "webpush.wx.example.evil"},
    };
    for (const auto& c : cases) {
        // Each case's host goes into a confirmation redirect, so poll_login records it as web_host
        // and picks the push host from it. For example, "wx.example.evil" only ends like the
        // primary, so it gets "webpush." in front rather than "push.primary".
        server.answer(std::string("window.code=200;window.redirect_uri=\"https://") + c.web_host +
                      "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=t&uuid=u\";");
        Text cookie;
        Bytes avatar;
        // ASSERT stops the loop. Without a 200, web_host and push_host would carry over from the
        // last case and the checks below would prove nothing.
        ASSERT_EQ(session.poll_login("u", cookie, avatar), 200);
        EXPECT_EQ(session.web_host, c.web_host);
        EXPECT_EQ(session.push_host, c.push_host) << c.web_host;
    }
}

TEST(QrCodeReplies, ACodeIsFetchedOnlyForAnAcceptedLoginRequest) {
    struct Case {
        const char* reply;
        bool image;
        const char* reason;
    } cases[] = {
        {"window.QRLogin.code = 200; window.QRLogin.uuid = \"4dcaWx3uBw==\";", true, ""},
        {"window.QRLogin.code = 400; window.QRLogin.uuid = \"x200\";", false,
         "login id refused: code 400"},
        {"window.QRLogin.code = 200;", false, "no login id in the reply"}, // nothing to ask for
        {"no code", false, "no login id in the reply"},
        {"", false, "no login id in the reply"},
    };
    ScriptedHost server;
    WebSession session(all_on(server));
    // The image request also reaches this server and gets the same scripted text back. A non-empty
    // result shows only that fetch_qr_code went on to ask for a code.
    for (const auto& c : cases) {
        server.answer(c.reply);
        // Starting from "previous" shows that uuid is written only when a code is fetched. A
        // refused or unreadable reply leaves it as it was.
        Text uuid = "previous";
        const Bytes image = session.fetch_qr_code(uuid);
        EXPECT_EQ(!image.empty(), c.image) << c.reply;
        EXPECT_EQ(uuid, c.image ? "4dcaWx3uBw==" : "previous") << c.reply;
        EXPECT_EQ(session.last_outcome().reason, c.reason) << c.reply;
    }
}

TEST(SyncCheckReplies, RetcodeAndSelectorDecide) {
    struct Case {
        const char* reply;
        bool alive;
        // The mapping traced through the cases: selector 0 gives 0; selectors 2 and 7 give 1;
        // selector -1, and every refused or unreadable reply, leave 5 untouched.
        int has_new; // starting from 5, so that "left alone" shows
        Kind outcome;
        const char* reason;
    } cases[] = {
        {"window.synccheck={retcode:\"0\",selector:\"0\"}", true, 0, Kind::usable, ""},
        {"window.synccheck={retcode:\"0\",selector:\"2\"}", true, 1, Kind::usable, ""},
        {"window.synccheck={retcode:\"0\",selector:\"7\"}", true, 1, Kind::usable, ""},
        {"window.synccheck={retcode:\"0\",selector:\"-1\"}", true, 5, Kind::usable, ""},
        {"window.synccheck={retcode:\"1101\",selector:\"2\"}", false, 5, Kind::session_ended,
         "retcode 1101"},
        // The server answers these at once, every time: the session can no longer receive
        // messages, so they end it like 1101 instead of keeping up a silent, endless check.
        {"window.synccheck={retcode:\"1100\",selector:\"0\"}", false, 5, Kind::session_ended,
         "retcode 1100"},
        {"window.synccheck={retcode:\"1102\",selector:\"0\"}", false, 5, Kind::session_ended,
         "retcode 1102"},
        // Any other refusal comes at once too: the monitor must pause, not read a selector.
        {"window.synccheck={retcode:\"1205\",selector:\"0\"}", true, 5, Kind::unusable,
         "retcode 1205"},
        {"", true, 5, Kind::unusable, "no retcode in the reply"},
        {"garbage", true, 5, Kind::unusable, "no retcode in the reply"},
        {"window.synccheck={retcode:\"\",selector:\"2\"}", true, 5, Kind::unusable,
         "no retcode in the reply"},
    };
    ScriptedHost server;
    WebSession session(all_on(server));
    // all_on() names a push host that does not exist, and sync_check asks push_host.
    session.push_host = server.host();
    for (const auto& c : cases) {
        server.answer(c.reply);
        int has_new = 5;
        // The return value is whether the session is still alive. It is false only for retcodes
        // 1100, 1101 and 1102; 1205 and unreadable replies keep it alive but unusable.
        EXPECT_EQ(session.sync_check(has_new), c.alive) << c.reply;
        EXPECT_EQ(has_new, c.has_new) << c.reply;
        EXPECT_EQ(session.last_outcome().kind, c.outcome) << c.reply;
        EXPECT_EQ(session.last_outcome().reason, c.reason) << c.reply;
    }
}

TEST(SyncCheckReplies, TheSessionIdIsPercentEncodedInTheQuery) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.push_host = server.host();
    // Holds '/', '+' and '=', which would change the meaning of the query if sent bare. skey's '@'
    // and sync_key's '|' are checked the same way.
    session.wxsid = "a/b+c=d";
    session.skey = "@crypt_1";
    session.sync_key = "1_100|2_200";
    server.answer("window.synccheck={retcode:\"0\",selector:\"0\"}");
    int has_new = 0;
    ASSERT_TRUE(session.sync_check(has_new));
    const std::string target = server.last_request().target;
    // Each reserved byte becomes %XX: '/' is %2F, '+' is %2B, '=' is %3D. Letters and '_' pass
    // through unchanged.
    EXPECT_EQ(query_value(target, "sid"), "a%2Fb%2Bc%3Dd") << target;
    EXPECT_EQ(query_value(target, "skey"), "%40crypt_1") << target;
    EXPECT_EQ(query_value(target, "synckey"), "1_100%7C2_200") << target;
}

TEST(TicketReplies, CredentialsComeFromASuccessfulTicketPageOnly) {
    ScriptedHost server;
    WebSession session(all_on(server));
    // fetch_login_ticket asks this address, so the ticket page is whatever the server was last
    // told to answer.
    session.redirect_uri = "https://" + server.host() + "/ticket";

    server.answer(utf8(u8"<error><ret>1203</ret><message>不允许登录</message></error>"));
    // Ret 1203 is a refusal. The call returns false, keeps the server's message in ticket_message
    // and stores no credentials. The outcome is still usable, because the server did answer.
    EXPECT_FALSE(session.fetch_login_ticket());
    EXPECT_EQ(session.ticket_message, "不允许登录");
    EXPECT_TRUE(session.skey.empty());
    EXPECT_TRUE(session.last_outcome().usable()); // a refusal is an answer

    server.answer("<error><ret>0</ret><message>OK</message><wxsid>sid</wxsid><wxuin>1</wxuin>"
                  "</error>");
    // Ret 0 logs in. Each credential is read from its own tag.
    EXPECT_TRUE(session.fetch_login_ticket());
    EXPECT_EQ(session.skey, ""); // a missing tag stores the empty text
    EXPECT_EQ(session.wxsid, "sid");
    EXPECT_EQ(session.wxuin, "1");
    EXPECT_TRUE(session.last_outcome().usable());

    // A page without a ret element is no answer: neither a login nor a refusal.
    for (const char* garbage : {"", "<html>busy</html>"}) {
        // These cases come after the successful page on purpose, so that wxsid holds "sid" and the
        // check below can show that a page with no ret leaves it alone.
        server.answer(garbage);
        EXPECT_FALSE(session.fetch_login_ticket()) << garbage;
        EXPECT_EQ(session.wxsid, "sid") << garbage; // credentials stay as they were
        EXPECT_EQ(session.last_outcome().kind, Kind::unusable) << garbage;
        EXPECT_EQ(session.last_outcome().reason, "no ret in the ticket page") << garbage;
    }
}

// Two Key/Val pairs. The session joins them as Key_Val with '|' between, giving "1_100|2_200".
// ClientVersion, a JSON number, is kept as the text "1".
constexpr std::u8string_view init_reply =
    u8R"({"BaseResponse":{"Ret":0,"ErrMsg":""},"User":{"UserName":"@me","NickName":"小店",)"
    u8R"("Signature":""},"ClientVersion":1,)"
    u8R"("SyncKey":{"Count":2,"List":[{"Key":1,"Val":100},{"Key":2,"Val":200}]}})";

TEST(InitReplies, SyncKeyIsBuiltFromThePairs) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.web_host = server.host();
    server.answer(utf8(init_reply));
    // The same reply twice. The second init replaces the key rather than appending to it, which
    // would give "1_100|2_200|1_100|2_200".
    for (int round = 0; round < 2; ++round) { // an init tried again never doubles the key
        Text nick;
        session.init_session(nick);
        EXPECT_EQ(nick, "小店");
        EXPECT_EQ(session.nick_name, "小店");
        EXPECT_EQ(session.user_name, "@me");
        EXPECT_EQ(session.client_version, "1");
        EXPECT_EQ(session.sync_key, "1_100|2_200");
        EXPECT_TRUE(session.last_outcome().usable());
    }
}

TEST(InitReplies, OnlyAReplyThatStartsTheSessionChangesIt) {
    struct Case {
        std::string reply;
        Kind outcome;
        const char* reason;
    } cases[] = {
        {"<html>busy</html>", Kind::unusable, "reply is not JSON"},
        {"", Kind::unusable, "reply is not JSON"},
        {R"({"User":{"NickName":"x"}})", Kind::unusable, "no BaseResponse in the reply"},
        {R"({"BaseResponse":{"Ret":1,"ErrMsg":""},"User":{"NickName":"x"},)"
         R"("SyncKey":{"Count":1,"List":[{"Key":1,"Val":1}]}})",
         Kind::unusable, "Ret 1"},
        {R"({"BaseResponse":{"Ret":1101,"ErrMsg":""},"User":{"NickName":""}})", Kind::session_ended,
         "Ret 1101"},
        {R"({"BaseResponse":{"Ret":1100,"ErrMsg":""}})", Kind::session_ended, "Ret 1100"},
        {R"({"BaseResponse":{"Ret":0,"ErrMsg":""},"User":{"NickName":"x"}})", Kind::unusable,
         "no sync key in the reply"},
        {R"({"BaseResponse":{"Ret":0},"User":{"NickName":"x"},"SyncKey":{"List":[]}})",
         Kind::unusable, "no sync key in the reply"},
        {R"({"BaseResponse":{"Ret":0},"User":{"NickName":"x"},"SyncKey":{"List":[{"Key":1}]}})",
         Kind::unusable, "malformed sync key in the reply"},
    };
    ScriptedHost server;
    WebSession session(all_on(server));
    session.web_host = server.host();
    for (const auto& c : cases) {
        // Known values before each case. After a failing reply every one of them must be
        // unchanged.
        session.nick_name = "old";
        session.user_name = "@old";
        session.sync_key = "5_500";
        server.answer(c.reply);
        // nick starts as "x", the NickName in several replies, yet must come back as "old". So on
        // failure the out-parameter receives the session's stored name, not anything from the
        // reply.
        Text nick = "x";
        session.init_session(nick);
        EXPECT_EQ(nick, "old") << c.reply;
        EXPECT_EQ(session.nick_name, "old") << c.reply;
        EXPECT_EQ(session.user_name, "@old") << c.reply;
        EXPECT_EQ(session.sync_key, "5_500") << c.reply;
        // Ret 1100 and 1101 end the session. Every other fault here is unusable, including a key
        // pair without Val, which is reported as malformed.
        EXPECT_EQ(session.last_outcome().kind, c.outcome) << c.reply;
        EXPECT_EQ(session.last_outcome().reason, c.reason) << c.reply;
    }
}

TEST(InitReplies, APrimaryWebHostInOtherLetterCaseGetsTheFirstHeaderBlockLineByLine) {
    ScriptedHost server;
    EndpointSettings endpoints = all_on(server);
    // The name the certificate holds, in lower case, as "localhost:PORT".
    endpoints.primary_web_host = server.named_host(); // "localhost:PORT"
    WebSession session(endpoints);
    Text upper = server.named_host();
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    server.answer("window.code=200;window.redirect_uri=\"https://" + upper +
                  "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=t&uuid=u\";");
    Text cookie;
    Bytes avatar;
    // The redirect names the upper-case host. web_host keeps it as written, but the push host is
    // still the primary's, because the comparison ignores letter case.
    ASSERT_EQ(session.poll_login("u", cookie, avatar), 200);
    ASSERT_EQ(session.web_host, upper);
    EXPECT_EQ(session.push_host, "push.primary");

    // Letter case does not matter for reaching a host, so this init, sent to the upper-case
    // web_host, still arrives at this server.
    server.answer(utf8(init_reply));
    Text nick;
    session.init_session(nick);
    EXPECT_TRUE(session.last_outcome().usable()) << session.last_outcome().reason;
    const test::RecordedRequest init = server.last_request();
    // Host and Referer are expected in the configured lower-case spelling, not in web_host's upper
    // case.
    const std::string host = server.named_host();
    const struct {
        const char* name;
        std::string value;
    } lines[] = {
        {"Host", host},
        {"Connection", "keep-alive"},
        {"Accept", "application/json, text/plain, */*"},
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/51.0.2704.63 Safari/537.36"},
        {"Content-Type", "application/json;charset=UTF-8"},
        {"Referer", "https://" + host + "/"},
    };
    for (const auto& line : lines) {
        // values() gives every occurrence of the header. A vector of one shows that each line was
        // sent exactly once, with exactly this value.
        EXPECT_EQ(init.values(line.name), std::vector<std::string>{line.value}) << line.name;
    }
    // Origin belongs to the other header block, so its absence shows that the primary-host block
    // alone was sent.
    EXPECT_TRUE(init.values("Origin").empty()); // a line of the other block
}

TEST(SyncReplies, MessagesComeOnlyWithTheKeyThatMovesPastThem) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.web_host = server.host();
    session.sync_key = "1_100";
    const std::string message =
        R"({"MsgId":"1","FromUserName":"@pay","ToUserName":"@me","MsgType":49,"Content":"x"})";
    struct Case {
        std::string reply;
        const char* reason;
    } cases[] = {
        {R"({"BaseResponse":{"Ret":0},"AddMsgList":[)" + message + "]}",
         "no sync key in the reply"},
        {R"({"BaseResponse":{"Ret":0},"AddMsgList":[)" + message +
             R"(],"SyncKey":{"Count":0,"List":[]}})",
         "no sync key in the reply"},
        {R"({"BaseResponse":{"Ret":1101},"AddMsgList":[)" + message +
             R"(],"SyncKey":{"Count":1,"List":[{"Key":1,"Val":101}]}})",
         "Ret 1101"},
        {"<html>busy</html>", "reply is not JSON"},
    };
    for (const auto& c : cases) {
        server.answer(c.reply);
        // Starting with two elements shows that a failed sync empties the vector instead of
        // leaving old entries in it.
        std::vector<WebMessage> messages(2);
        session.sync_messages(messages);
        EXPECT_TRUE(messages.empty()) << c.reply;
        // Messages and key are taken together or not at all. A reply without a usable key, or with
        // a Ret that is not 0, keeps "1_100", so the next sync asks for the same messages again.
        EXPECT_EQ(session.sync_key, "1_100") << c.reply;
        EXPECT_FALSE(session.last_outcome().usable()) << c.reply;
        EXPECT_EQ(session.last_outcome().reason, c.reason) << c.reply;
    }
}

TEST(SyncReplies, MessageIdsComeExactlyAndOwnMessagesAreMarked) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.web_host = server.host();
    session.sync_key = "1_100";
    // A real reply: two status messages that the account sent itself.
    session.user_name = "@2ea0ad63b5550c8842c95cb987adea2491fc9e3db0899696f696149cd30688e8";
    server.answer(test::read_data("webwxsync-text.json"));
    std::vector<WebMessage> messages;
    session.sync_messages(messages);
    ASSERT_TRUE(session.last_outcome().usable()) << session.last_outcome().reason;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].msg_id, "4442356190966618405");
    // Through a double this would read 4442356190966618624.
    EXPECT_EQ(messages[0].new_msg_id, "4442356190966618405");
    EXPECT_EQ(messages[1].new_msg_id, "6599448710267926107");
    EXPECT_EQ(messages[0].from_other, 0);
    EXPECT_EQ(messages[1].from_other, 0);
    // The file's key has more pairs than these two, so only its start is checked.
    EXPECT_TRUE(starts_with(session.sync_key, "1_636444437|2_636445051|")) << session.sync_key;

    // Beyond the signed 64-bit range, and a message without the newer id.
    server.answer(R"({"BaseResponse":{"Ret":0},"SyncKey":{"Count":1,"List":[{"Key":1,"Val":102}]},)"
                  R"("AddMsgList":[{"MsgId":"9999999999999999999","NewMsgId":9999999999999999999,)"
                  R"("FromUserName":"@pay","MsgType":49},{"MsgId":"17","FromUserName":"@pay"}]})");
    // messages still holds the two entries from the first reply. A size of 2 afterwards shows that
    // the vector is replaced, not appended to, which would give 4.
    session.sync_messages(messages);
    ASSERT_EQ(messages.size(), 2u);
    // Sent as a bare JSON number above the signed 64-bit maximum of 9223372036854775807, and still
    // read back digit for digit.
    EXPECT_EQ(messages[0].new_msg_id, "9999999999999999999");
    EXPECT_EQ(messages[0].from_other, 1);
    EXPECT_EQ(messages[1].msg_id, "17");
    // A message without NewMsgId gets the empty text. Its sender "@pay" is not user_name, so the
    // message before it counts as from another.
    EXPECT_EQ(messages[1].new_msg_id, "");
}

TEST(SyncRequests, TheBodyHoldsTheSessionsTextsExactly) {
    ScriptedHost server;
    server.answer(R"({"BaseResponse":{"Ret":0},"SyncKey":{"Count":1,"List":[{"Key":1,"Val":1}]}})");
    struct Case {
        const char* wxuin;
        const char* wxsid;
        const char* skey;
        const char* sync_key;
        // The comparison below is byte for byte, so key order, spacing and number format in the
        // body all have to match.
        std::string expected; // {DEVICE} and {RR} stand for the random parts
    } cases[] = {
        {"2147483647", "sid", "@crypt_1", "1_100|2_200",
         R"({"BaseRequest":{"Uin":2147483647,"Sid":"sid","Skey":"@crypt_1","DeviceID":"{DEVICE}"},)"
         R"("SyncKey":{"Count":2,"List":[{"Key":1,"Val":100},{"Key":2,"Val":200}]},"rr":{RR}})"},
        // Numbers go through a double rounded to 13 digits; texts are escaped as JSON.
        {"12345678901234567", "s'id", "a\"b\\c元", "1.5_2e3|x",
         R"({"BaseRequest":{"Uin":12345678901230000,"Sid":"s'id","Skey":"a\"b\\c)" + utf8(u8"元") +
             R"(","DeviceID":"{DEVICE}"},"SyncKey":{"Count":1,"List":[{"Key":1.5,"Val":2000},)"
             R"({"Key":0,"Val":0}]},"rr":{RR}})"},
        {"-5x", "", "", "",
         R"({"BaseRequest":{"Uin":-5,"Sid":"","Skey":"","DeviceID":"{DEVICE}"},)"
         R"("SyncKey":{"Count":0,"List":[]},"rr":{RR}})"},
    };
    for (const Case& c : cases) {
        // A new session for each case, so no state carries over from one body to the next.
        WebSession session(all_on(server));
        session.web_host = server.host();
        session.wxuin = c.wxuin;
        session.wxsid = c.wxsid;
        session.skey = c.skey;
        session.sync_key = c.sync_key;
        std::vector<WebMessage> messages;
        session.sync_messages(messages);
        const std::string body = server.last_request().body;
        // Parsing without exceptions. A body that is not JSON becomes a discarded value and fails
        // the is_object check instead of throwing.
        const nlohmann::json sent = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(sent.is_object()) << body;
        std::string expected = c.expected;
        // 8 and 4 are the lengths of "{DEVICE}" and "{RR}". The random DeviceID and rr are taken
        // from the body that was actually sent.
        expected.replace(expected.find("{DEVICE}"), 8, sent["BaseRequest"]["DeviceID"]);
        expected.replace(expected.find("{RR}"), 4, std::to_string(sent["rr"].get<long long>()));
        EXPECT_EQ(body, expected) << c.wxuin;
        EXPECT_TRUE(session.last_outcome().usable()) << session.last_outcome().reason;
    }
}

} // namespace
} // namespace qinghe
