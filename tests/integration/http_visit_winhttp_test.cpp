/*
 * Tests http_visit_winhttp against scripted local servers. The function takes its header text by
 * value in WinHttpOptions, returns the page as decoded text, and reports through optional pointers
 * the status message, raw body bytes, redirect location, response headers and cookies. The site
 * function maps each target path to a scripted reply: a redirect, pages declaring different
 * charsets, an error status, a reply that never comes, and a body that breaks off. The tests check
 * the fixed default headers and their order, how each method number and body is sent, and that
 * each failing step gives its numbered message while every output is left as it was.
 */
#include "http/http_request.h"
#include "support/recording_server.h"
#include "support/test_paths.h"
#include "util/codec.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

using test::ClosedPort;
using test::make_reply;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;
using Lines = std::vector<std::string>;

// Exact target matches; anything unmatched gets the cookie-setting page at the end.
ScriptedReply site(const RecordedRequest& request) {
    const std::string& target = request.target;
    if (target == "/jump") {
        // The Location name is in lower case, and the no-redirect test still reads it.
        return make_reply("HTTP/1.1 302 Found", {"location: /next", "Set-Cookie: j=1; Path=/"}, "");
    }
    if (target == "/utf8") {
        return make_reply("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                          test::read_data("page-utf8.html"));
    }
    if (target == "/gbk") {
        return make_reply("HTTP/1.1 200 OK", {},
                          "<meta charset=\"gbk\"><p>收款</p><meta charset=utf-8>");
    }
    if (target == "/plain") {
        return make_reply("HTTP/1.1 200 OK", {}, "<p>收款</p>");
    }
    if (target == "/latin1") {
        return make_reply("HTTP/1.1 200 OK", {}, "<meta charset=iso-8859-1>caf\xE9");
    }
    if (target == "/unknown") {
        return make_reply("HTTP/1.1 200 OK", {}, "<meta charset=x-no-such>\xC4\xE3");
    }
    if (target == "/late") {
        // The declaration lies beyond the first 1024 bytes: the page stays as it came.
        return make_reply("HTTP/1.1 200 OK", {},
                          std::string(1100, ' ') + "<meta charset=utf-8>" + "\xE4\xBD\xA0");
    }
    if (target == "/missing") {
        return make_reply("HTTP/1.1 404 Not Found", {}, "no such page");
    }
    // A stalled reply never answers, so the visit waits out its timeout.
    if (target == "/slow") {
        ScriptedReply reply;
        reply.stall = true;
        return reply;
    }
    // Content-Length promises 100 bytes, but only "partial" is sent before the connection closes.
    if (target == "/cut") {
        ScriptedReply reply;
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: c=1\r\n\r\npartial";
        reply.close = true;
        return reply;
    }
    // The second cookie has the value "deleted", which removes x from the caller's cookie text.
    return make_reply("HTTP/1.1 200 OK",
                      {"Set-Cookie: wxuin=7; Path=/; Domain=127.0.0.1", "set-cookie: x=deleted"},
                      "window.code=200;");
}

TEST(HttpVisitWinHttp, SendsTheDefaultHeadersAfterTheCallersLines) {
    RecordingServer server(site);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
    Text cookies = "x=1; y=2";
    Text new_cookies;
    Text response_headers;
    Text message;
    Bytes body_bytes;
    // Stays "kept" because the 200 reply has no Location header.
    Text location = "kept";
    WinHttpOptions options;
    options.cookies = &cookies;
    options.new_cookies = &new_cookies;
    options.response_headers = &response_headers;
    options.message = &message;
    options.body_bytes = &body_bytes;
    options.location = &location;
    HttpReply reply;

    // The HttpReply pointer is optional and receives the status and error.
    const Text page = http_visit_winhttp(server.url("/jslogin?appid=1"), options, &reply);

    EXPECT_EQ(page, "window.code=200;");
    EXPECT_EQ(to_text(body_bytes), "window.code=200;");
    // The message is the status code and reason text.
    EXPECT_EQ(message, "200 OK");
    EXPECT_EQ(location, "kept");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(response_headers, "HTTP/1.1 200 OK\r\n"
                                "Set-Cookie: wxuin=7; Path=/; Domain=127.0.0.1\r\n"
                                "Set-Cookie: x=deleted\r\nContent-Length: 16\r\n\r\n");
    // With an empty starting value, the new cookies are joined by ';' with no space.
    EXPECT_EQ(new_cookies, "wxuin=7;x=deleted");
    // wxuin=7 comes first, x is removed by its "deleted" value, and y=2 is kept.
    EXPECT_EQ(cookies, "wxuin=7; y=2");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/jslogin?appid=1");
    // The defaults follow Host in this fixed order, with the caller's cookie text last.
    EXPECT_EQ(
        requests[0].header_lines,
        (Lines{host,
               "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
               "Trident/5.0)",
               "Accept: text/html, application/xhtml+xml, */*", "Accept-Encoding: gbk, GB2312",
               "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
               "Cache-Control: no-cache", "Cookie: x=1; y=2"}));
}

// The caller's header line, then the User-Agent, Content-Type and Cookie values expected on the
// wire.
struct HeaderCase {
    const char* caller;
    Lines agent;
    Lines content_type;
    Lines cookie;
};

// The cases show each default's own rule. User-Agent is recognised in any case, but "User-Agent:X"
// with no space still gets the default added. Content-Type is recognised only in exact case.
// Cookie in any case replaces the cookie text.
TEST(HttpVisitWinHttp, LooksForTheCallersHeadersWithTheirOwnCaseRules) {
    RecordingServer server(site);
    const std::string form = "application/x-www-form-urlencoded";
    const HeaderCase cases[] = {
        {"user-agent: X", {"X"}, {form}, {"c=1"}},
        {"User-Agent:X",
         {"X", "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
               "Trident/5.0)"},
         {form},
         {"c=1"}},
        {"Content-type: x",
         {"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)"},
         {"x", form},
         {"c=1"}},
        {"Content-Type: y",
         {"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)"},
         {"y"},
         {"c=1"}},
        {"COOKIE: mine=1",
         {"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)"},
         {form},
         {"mine=1"}},
    };
    for (const auto& c : cases) {
        Text cookies = "c=1";
        WinHttpOptions options;
        options.headers = c.caller;
        options.cookies = &cookies;
        http_visit_winhttp(server.url("/h"), options);
        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.values("User-Agent"), c.agent) << c.caller;
        EXPECT_EQ(request.values("Content-Type"), c.content_type) << c.caller;
        EXPECT_EQ(request.values("Cookie"), c.cookie) << c.caller;
        // The caller's line goes out right after Host, at index 1.
        EXPECT_EQ(request.header_lines.at(1), c.caller);
    }
}

struct MethodCase {
    int method;
    const char* sent_method;
    const char* body;
};

// Methods 0 to 3 map to GET, POST, HEAD and PUT; 4 and -1 fall back to GET. The body is sent with
// every method, including GET.
TEST(HttpVisitWinHttp, ClampsTheMethodAndSendsTheBodyForEveryMethod) {
    const MethodCase cases[] = {
        {0, "GET", ""},  {0, "GET", "q=1"}, {1, "POST", "a=1&b=中"}, {2, "HEAD", ""},
        {3, "PUT", "p"}, {4, "GET", ""},    {-1, "GET", ""},
    };
    for (const auto& c : cases) {
        RecordingServer server(site);
        WinHttpOptions options;
        options.method = c.method;
        options.body = c.body;
        Text message;
        options.message = &message;
        http_visit_winhttp(server.url("/m"), options);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.method;
        EXPECT_EQ(requests[0].method, c.sent_method) << c.method;
        EXPECT_EQ(requests[0].body, c.body) << c.method;
        EXPECT_EQ(message, "200 OK") << c.method;
    }
}

TEST(HttpVisitWinHttp, ReportsTheRedirectTargetWhenNotFollowing) {
    RecordingServer server(site);
    Text location;
    Text message;
    Text new_cookies;
    WinHttpOptions options;
    options.location = &location;
    options.message = &message;
    options.new_cookies = &new_cookies;
    options.no_redirect = true;
    // The 302's empty body is the returned page.
    EXPECT_EQ(http_visit_winhttp(server.url("/jump"), options), "");
    EXPECT_EQ(location, "/next");
    EXPECT_EQ(message, "302 Found");
    EXPECT_EQ(new_cookies, "j=1");

    // Followed, only the final response counts: it has no Location.
    location = "before";
    options.no_redirect = false;
    // Both calls are counted, so the followed redirect brings the total to three requests.
    EXPECT_EQ(http_visit_winhttp(server.url("/jump"), options), "window.code=200;");
    EXPECT_EQ(location, "before");
    EXPECT_EQ(message, "200 OK");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/next");
}

// A starting value is kept and the new cookies are appended, here joined by "; " instead of the
// bare ';' used when the value starts empty.
TEST(HttpVisitWinHttp, AppendsNewCookiesToWhatTheVariableHeld) {
    RecordingServer server(site);
    Text new_cookies = "pre=0; ";
    WinHttpOptions options;
    options.new_cookies = &new_cookies;
    http_visit_winhttp(server.url("/"), options);
    EXPECT_EQ(new_cookies, "pre=0; wxuin=7; x=deleted");
}

// The path to fetch, then the page text expected back.
struct CharsetCase {
    const char* path;
    Text page;
};

// Only a charset declared in the first 1024 bytes is applied. /gbk keeps its first declaration,
// and a page with no declaration or an unknown one is returned as it came. The utf-8 and
// iso-8859-1 pages are converted.
TEST(HttpVisitWinHttp, DecodesThePageFromTheCharsetItDeclares) {
    RecordingServer server(site);
    const CharsetCase cases[] = {
        {"/utf8", "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                  "charset=utf-8\">\n<title>登录</title></head>\n<body>扫码登录微信，收款到账。"
                  "</body></html>\n"},
        {"/gbk", "<meta charset=\"gbk\"><p>收款</p><meta charset=utf-8>"},
        {"/plain", "<p>收款</p>"},
        {"/latin1", "<meta charset=iso-8859-1>café"},
        {"/unknown", "<meta charset=x-no-such>\xC4\xE3"},
        {"/late", std::string(1100, ' ') + "<meta charset=utf-8>" + "\xE4\xBD\xA0"},
    };
    for (const auto& c : cases) {
        Bytes body_bytes;
        WinHttpOptions options;
        options.body_bytes = &body_bytes;
        EXPECT_EQ(http_visit_winhttp(server.url(c.path), options), c.page) << c.path;
        // The raw body bytes are filled in every case.
        EXPECT_FALSE(body_bytes.empty()) << c.path;
    }
    Bytes raw;
    WinHttpOptions options;
    options.body_bytes = &raw;
    http_visit_winhttp(server.url("/utf8"), options);
    // The raw bytes are the file exactly, before any conversion.
    EXPECT_EQ(to_text(raw), test::read_data("page-utf8.html"));
}

TEST(HttpVisitWinHttp, TakesPagesDeclaringAnyNameOfCodePage936AsTheyAre) {
    // "們" is a GBK character outside GB2312: read with a strict GB2312 table it would be lost.
    const Text only_gbk = "們收款";
    RecordingServer server([&](const RecordedRequest& request) {
        // The declared charset is the request path without its leading slash.
        const std::string charset = request.target.substr(1);
        return make_reply("HTTP/1.1 200 OK", {},
                          "<meta http-equiv=Content-Type content=\"text/html; charset=" + charset +
                              "\">" + only_gbk);
    });
    // Each spelling yields the same trailing bytes, so no conversion took place.
    for (const char* charset :
         {"GB2312", "gb2312", "Gb2312", "GBK", "gbk", "CP936", "cp936", "x-gbk", "GB_2312-80"}) {
        const Text page = http_visit_winhttp(server.url(std::string("/") + charset));
        EXPECT_TRUE(page.ends_with("\">" + only_gbk)) << charset << ": " << page;
    }
    // Another declared charset is still converted: Big5 bytes of "們" become GBK.
    RecordingServer big5([](const RecordedRequest&) {
        // The bytes after the declaration are Big5.
        return make_reply("HTTP/1.1 200 OK", {}, "<meta charset=BIG5>\xAD\xCC");
    });
    EXPECT_EQ(http_visit_winhttp(big5.url("/")), "<meta charset=BIG5>們");
}

// The URL to visit and the message expected for the step that failed.
struct FailureCase {
    std::string url;
    const char* message;
};

TEST(HttpVisitWinHttp, NumbersTheStepThatFailed) {
    RecordingServer server(site);
    ClosedPort closed;
    // 701 for a URL with no scheme, a non-http scheme or no host; 711 when the connection is
    // refused; 712 when the server accepts but never answers.
    const FailureCase cases[] = {
        {"host/x", "701 解析URL地址失败!"},         {"ftp://127.0.0.1/x", "701 解析URL地址失败!"},
        {"http://", "701 解析URL地址失败!"},        {closed.url("/"), "711 发送请求失败!"},
        {server.url("/slow"), "712 服务器未响应!"},
    };
    for (const auto& c : cases) {
        // Every output starts with a value, so any write would show.
        Text cookies = "a = 1";
        Text new_cookies;
        Text response_headers = "old";
        Text message;
        Bytes body_bytes = {'o'};
        Text location = "old";
        WinHttpOptions options;
        options.cookies = &cookies;
        options.new_cookies = &new_cookies;
        options.response_headers = &response_headers;
        options.message = &message;
        options.body_bytes = &body_bytes;
        options.location = &location;
        // A one-second limit keeps the stalled case short.
        options.timeout_seconds = 1;
        HttpReply reply;
        EXPECT_EQ(http_visit_winhttp(c.url, options, &reply), "") << c.url;
        EXPECT_EQ(message, c.message) << c.url;
        // Nothing else is written and the cookie text is not even normalised.
        EXPECT_EQ(cookies, "a = 1") << c.url;
        EXPECT_EQ(new_cookies, "") << c.url;
        EXPECT_EQ(response_headers, "old") << c.url;
        EXPECT_EQ(body_bytes, Bytes{'o'}) << c.url;
        EXPECT_EQ(location, "old") << c.url;
        EXPECT_FALSE(reply.received) << c.url;
        EXPECT_NE(reply.error, "") << c.url;
    }
}

TEST(HttpVisitWinHttp, ABodyThatBreaksOffKeepsWhatArrivedAndTheStatusText) {
    RecordingServer server(site);
    Text cookies;
    Text message;
    Bytes body_bytes;
    WinHttpOptions options;
    options.cookies = &cookies;
    options.message = &message;
    options.body_bytes = &body_bytes;
    HttpReply reply;
    // The partial body is returned, and the head's message and cookie are still delivered. The
    // reply is marked received but also carries an error.
    EXPECT_EQ(http_visit_winhttp(server.url("/cut"), options, &reply), "partial");
    EXPECT_EQ(message, "200 OK");
    EXPECT_EQ(to_text(body_bytes), "partial");
    EXPECT_EQ(cookies, "c=1");
    EXPECT_TRUE(reply.received);
    EXPECT_NE(reply.error, "");
}

TEST(HttpVisitWinHttp, AnErrorStatusIsNoFailure) {
    RecordingServer server(site);
    Text message;
    WinHttpOptions options;
    options.message = &message;
    // A 404 still returns its body and sets the message.
    EXPECT_EQ(http_visit_winhttp(server.url("/missing"), options), "no such page");
    EXPECT_EQ(message, "404 Not Found");
}

} // namespace
} // namespace qinghe
