// How the session reads the server's replies: each case scripts one reply on a loopback HTTPS
// server and checks what the session made of it.

#include "support/https_server.h"
#include "util/codec.h"
#include "wechat/web_session.h"

#include <gtest/gtest.h>
#include <mutex>

namespace qinghe {
namespace {

// An HTTPS server that answers every request with the reply the test set last.
class ScriptedHost {
public:
    ScriptedHost()
        : server_([this](const test::RecordedRequest&) {
              std::lock_guard lock(mutex_);
              return reply_;
          }) {
        EXPECT_TRUE(server_.ready()) << server_.error();
    }
    void answer(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::string host() const { return server_.host(); }
    std::string ca_file() const { return server_.ca_file(); }

private:
    std::mutex mutex_;
    std::string reply_;
    test::HttpsServer server_;
};

EndpointSettings all_on(const ScriptedHost& server) {
    EndpointSettings endpoints;
    endpoints.primary_web_host = endpoints.login_host = endpoints.qr_host = server.host();
    endpoints.ca_file = server.ca_file();
    endpoints.primary_push_host = "push.primary";
    endpoints.secondary_push_host = "push.secondary";
    endpoints.secondary_web_host = "web.secondary";
    return endpoints;
}

TEST(LoginPollReplies, TheCodeAfterWindowCodeDecides) {
    struct Case {
        const char* reply;
        int code;
        const char* avatar;
        const char* web_host;
    } cases[] = {
        {"window.code=408;", 408, "", ""},
        {"window.code=201;window.userAvatar = 'data:img/jpg;base64,QUJD';", 201, "ABC", ""},
        {"window.code=201;", 201, "", ""}, // no picture: still scanned
        // A confirmation whose ticket, uuid and scan time hold "408" and "201" is a confirmation.
        {"window.code=200;window.redirect_uri=\"https://h.example/cgi-bin/mmwebwx-bin/"
         "webwxnewloginpage?ticket=A408x@qrticket_0&uuid=201a==&lang=zh_CN&scan=1463755201\";",
         200, "", "h.example"},
        {"window.code=400;", 400, "", ""},
        {"window.code=500;", 500, "", ""},
        // Without the marker the reply is searched for the codes in a fixed order.
        {"code 408 and 200", 408, "", ""},
        {"something 201", 201, "", ""},
        {"", 0, "", ""},
        {"window.code=;", 0, "", ""},
    };
    ScriptedHost server;
    WebSession session(all_on(server));
    for (const auto& c : cases) {
        server.answer(c.reply);
        session.web_host.clear();
        Text cookie;
        Bytes avatar;
        EXPECT_EQ(session.poll_login("uuid", cookie, avatar), c.code) << c.reply;
        EXPECT_EQ(to_text(avatar), c.avatar) << c.reply;
        EXPECT_EQ(session.web_host, c.web_host) << c.reply;
        EXPECT_FALSE(session.last_request_failed());
    }
}

TEST(LoginPollReplies, RedirectHostChoosesThePushHost) {
    ScriptedHost server;
    WebSession session(all_on(server));
    struct Case {
        std::string web_host;
        const char* push_host;
    } cases[] = {
        {server.host(), "push.primary"},
        {"web.secondary", "push.secondary"},
        {"elsewhere.example", "push.secondary"},
        {"", "push.secondary"},
    };
    for (const auto& c : cases) {
        server.answer("window.code=200;window.redirect_uri=\"https://" + c.web_host +
                      "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=t&uuid=u\";");
        Text cookie;
        Bytes avatar;
        ASSERT_EQ(session.poll_login("u", cookie, avatar), 200);
        EXPECT_EQ(session.web_host, c.web_host);
        EXPECT_EQ(session.push_host, c.push_host) << c.web_host;
    }
}

TEST(QrCodeReplies, ACodeIsFetchedOnlyForAnAcceptedLoginRequest) {
    struct Case {
        const char* reply;
        bool image;
    } cases[] = {
        {"window.QRLogin.code = 200; window.QRLogin.uuid = \"4dcaWx3uBw==\";", true},
        {"window.QRLogin.code = 400; window.QRLogin.uuid = \"x200\";", false},
        {"window.QRLogin.code = 200;", false}, // no uuid to ask a picture for
        {"no code", false},
        {"", false},
    };
    ScriptedHost server;
    WebSession session(all_on(server));
    for (const auto& c : cases) {
        server.answer(c.reply);
        Text uuid = "previous";
        const Bytes image = session.fetch_qr_code(uuid);
        EXPECT_EQ(!image.empty(), c.image) << c.reply;
        EXPECT_EQ(uuid, c.image ? "4dcaWx3uBw==" : "previous") << c.reply;
    }
}

TEST(SyncCheckReplies, RetcodeAndSelectorDecide) {
    struct Case {
        const char* reply;
        bool alive;
        int has_new; // starting from 5, so that "left alone" shows
    } cases[] = {
        {"window.synccheck={retcode:\"0\",selector:\"0\"}", true, 0},
        {"window.synccheck={retcode:\"0\",selector:\"2\"}", true, 1},
        {"window.synccheck={retcode:\"0\",selector:\"7\"}", true, 1},
        {"window.synccheck={retcode:\"0\",selector:\"-1\"}", true, 5},
        {"window.synccheck={retcode:\"1101\",selector:\"2\"}", false, 5},
        // The server answers these at once, every time: the session can no longer receive
        // messages, so they end it like 1101 instead of keeping up a silent, endless check.
        {"window.synccheck={retcode:\"1100\",selector:\"0\"}", false, 5},
        {"window.synccheck={retcode:\"1102\",selector:\"0\"}", false, 5},
        {"window.synccheck={retcode:\"1205\",selector:\"0\"}", true, 0},
        {"", true, 0},
        {"garbage", true, 0},
    };
    ScriptedHost server;
    WebSession session(all_on(server));
    session.push_host = server.host();
    for (const auto& c : cases) {
        server.answer(c.reply);
        int has_new = 5;
        EXPECT_EQ(session.sync_check(has_new), c.alive) << c.reply;
        EXPECT_EQ(has_new, c.has_new) << c.reply;
    }
}

TEST(TicketReplies, CredentialsComeFromASuccessfulTicketPageOnly) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.redirect_uri = "https://" + server.host() + "/ticket";

    server.answer(
        std::string(utf8_bytes(u8"<error><ret>1203</ret><message>不允许登录</message></error>")));
    EXPECT_FALSE(session.fetch_login_ticket());
    EXPECT_EQ(session.ticket_message, "不允许登录");
    EXPECT_TRUE(session.skey.empty());

    server.answer("<error><ret>0</ret><message>OK</message><wxsid>sid</wxsid><wxuin>1</wxuin>"
                  "</error>");
    EXPECT_TRUE(session.fetch_login_ticket());
    EXPECT_EQ(session.skey, ""); // a missing tag stores the empty text
    EXPECT_EQ(session.wxsid, "sid");
    EXPECT_EQ(session.wxuin, "1");

    server.answer("");
    EXPECT_FALSE(session.fetch_login_ticket());
    EXPECT_EQ(session.wxsid, "sid"); // credentials stay as they were
}

TEST(InitReplies, SyncKeyIsBuiltFromThePairs) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.web_host = server.host();
    server.answer(std::string(utf8_bytes(
        u8R"({"User":{"UserName":"@me","NickName":"小店","Signature":""},"ClientVersion":1,)"
        u8R"("SyncKey":{"Count":2,"List":[{"Key":1,"Val":100},{"Key":2,"Val":200}]}})")));
    Text nick;
    session.init_session(nick);
    EXPECT_EQ(nick, "小店");
    EXPECT_EQ(session.nick_name, "小店");
    EXPECT_EQ(session.user_name, "@me");
    EXPECT_EQ(session.client_version, "1");
    EXPECT_EQ(session.sync_key, "1_100|2_200");
}

TEST(InitReplies, NonJsonLeavesTheNamesEmptyAndTheKeyAlone) {
    ScriptedHost server;
    WebSession session(all_on(server));
    session.web_host = server.host();
    session.nick_name = "old";
    server.answer("<html>busy</html>");
    Text nick = "x";
    session.init_session(nick);
    EXPECT_EQ(nick, "");
    EXPECT_EQ(session.nick_name, "");
    EXPECT_EQ(session.sync_key, "");
}

} // namespace
} // namespace qinghe
