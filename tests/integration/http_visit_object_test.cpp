/*
 * Tests http_visit_object against a recording server running the site script. That script answers
 * /ticket with a 301 that sets a session cookie, /slow with a reply that stalls, and any other
 * target with a 404 that sets a cookie and whose body names the request method. The tests check
 * the order and trimming of the headers sent, how a header given twice resolves, how the method is
 * clamped and which body is sent, what no_redirect reports, and what outputs remain after a
 * failure.
 */
#include "http/http_request.h"
#include "support/recording_server.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

using test::ClosedPort;
using test::make_reply;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;
using Lines = std::vector<std::string>;

ScriptedReply site(const RecordedRequest& request) {
    if (request.target == "/ticket") {
        return make_reply("HTTP/1.1 301 Moved Permanently",
                          {"Location: https://example.invalid/", "Set-Cookie: wxsid=s1; Path=/"},
                          "");
    }
    // Nothing is scripted beyond the stall, so a request for /slow ends only at its time-out.
    if (request.target == "/slow") {
        ScriptedReply reply;
        reply.stall = true;
        return reply;
    }
    return make_reply("HTTP/1.1 404 Not Found",
                      {"set-cookie: t=1; Path=/", "Content-Type: audio/mpeg"},
                      "body of " + request.method);
}

TEST(HttpVisitObject, SendsTheCookieFirstThenEveryTrimmedHeaderLine) {
    RecordingServer server(site);
    const std::string url = server.url("/tts?tex=1");
    Text cookies = "a = 1; t=0";
    Text new_cookies;
    Text headers = "  X-Test  :   v  \r\nno colon here\r\n\r\nAccept: audio/*";
    Text response_headers;
    HttpObjectOptions options;
    options.cookies = &cookies;
    options.new_cookies = &new_cookies;
    options.headers = &headers;
    options.response_headers = &response_headers;

    const HttpReply reply = http_visit_object(url, options);

    EXPECT_EQ(to_text(reply.body), "body of GET");
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(reply.received);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/tts?tex=1");
    // Cookie comes right after Host, followed by the caller's lines, trimmed. The line without a
    // colon and the empty line are dropped, and the default headers follow.
    EXPECT_EQ(requests[0].header_lines,
              (Lines{"Host: 127.0.0.1:" + std::to_string(server.port()), "Cookie: a = 1; t=0",
                     "X-Test: v", "Accept: audio/*", "Referer: " + url, "Accept-Language: zh-cn",
                     "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                     "Content-Type: application/x-www-form-urlencoded"}));
    // The caller's header text is updated in place: the defaults are appended with CRLF, while the
    // caller's own lines keep their spacing.
    EXPECT_EQ(headers,
              "  X-Test  :   v  \r\nno colon here\r\n\r\nAccept: audio/*\r\nReferer: " + url +
                  "\r\nAccept-Language: zh-cn\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n"
                  "Content-Type: application/x-www-form-urlencoded");
    // "body of GET" is 11 bytes, hence Content-Length: 11. The head text ends with an empty line.
    EXPECT_EQ(response_headers, "Set-Cookie: t=1; Path=/\r\nContent-Type: audio/mpeg\r\n"
                                "Content-Length: 11\r\n\r\n");
    EXPECT_EQ(new_cookies, "t=1");
    // t=1 from the reply replaces t=0 and goes first, and "a = 1" is stored as "a=1".
    EXPECT_EQ(cookies, "t=1; a=1");
}

TEST(HttpVisitObject, AHeaderNamedTwiceKeepsTheLastValue) {
    RecordingServer server(site);
    Text cookies = "a=1";
    Text headers = "Cookie: b=2\r\nUser-Agent: Mine";
    HttpObjectOptions options;
    options.cookies = &cookies;
    options.headers = &headers;
    http_visit_object(server.url("/"), options);
    const RecordedRequest request = server.requests().at(0);
    // A Cookie line in the caller's headers replaces the cookie text, and User-Agent: Mine
    // replaces the default one.
    EXPECT_EQ(request.values("Cookie"), Lines{"b=2"});
    EXPECT_EQ(request.values("User-Agent"), Lines{"Mine"});
}

struct ObjectMethodCase {
    int method;
    const char* sent_method;
    const char* text_body;
    Bytes byte_body;
    const char* sent_body;
};

TEST(HttpVisitObject, ClampsTheMethodAndLetsTheByteBodyWin) {
    const ObjectMethodCase cases[] = {
        {0, "GET", "", {}, ""},
        {0, "GET", "", {'b', 0x00, 'y'}, ""},
        {1, "POST", "text=1", {}, "text=1"},
        {1, "POST", "text=1", {'b'}, "b"},
        {2, "HEAD", "", {}, ""},
        {3, "GET", "", {}, ""},
        {-1, "GET", "", {}, ""},
    };
    for (const auto& c : cases) {
        RecordingServer server(site);
        HttpObjectOptions options;
        options.method = c.method;
        options.body = c.text_body;
        options.byte_body = c.byte_body;
        const HttpReply reply = http_visit_object(server.url("/m"), options);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.method;
        EXPECT_EQ(requests[0].method, c.sent_method) << c.method;
        // Whenever byte_body is non-empty, the server must get exactly those bytes, embedded zero
        // included, even on a GET. Otherwise it gets the text body, or nothing where sent_body is
        // empty.
        const std::string expected =
            c.byte_body.empty() ? std::string(c.sent_body) : to_text(c.byte_body);
        EXPECT_EQ(requests[0].body, expected) << c.method;
        // The unknown methods 3 and -1 are sent as GET, and every case still reaches the 404
        // branch of site.
        EXPECT_EQ(reply.status, 404) << c.method;
    }
}

TEST(HttpVisitObject, NoRedirectReportsTheRedirectItself) {
    RecordingServer server(site);
    Text cookies;
    HttpObjectOptions options;
    options.cookies = &cookies;
    options.no_redirect = true;
    const HttpReply reply = http_visit_object(server.url("/ticket"), options);
    EXPECT_EQ(reply.status, 301);
    // The cookie set by the 301 is stored, although the redirect itself is not followed.
    EXPECT_EQ(cookies, "wxsid=s1");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpVisitObject, AFailureLeavesEmptyOutputsAndNormalisedCookies) {
    RecordingServer server(site);
    ClosedPort closed;
    // Three failures: a stall cut off by the 1 s time-out, a port that refuses connections, and a
    // URL that cannot be parsed.
    const std::string urls[] = {server.url("/slow"), closed.url("/"), "not a url"};
    for (const std::string& url : urls) {
        Text cookies = "a = 1; a=2";
        Text new_cookies = "old";
        Text response_headers = "old";
        HttpObjectOptions options;
        options.cookies = &cookies;
        options.new_cookies = &new_cookies;
        options.response_headers = &response_headers;
        options.timeout_seconds = 1;
        const HttpReply reply = http_visit_object(url, options);
        EXPECT_TRUE(reply.body.empty()) << url;
        EXPECT_EQ(reply.status, 0) << url;
        EXPECT_FALSE(reply.received) << url;
        EXPECT_NE(reply.error, "") << url;
        EXPECT_EQ(response_headers, "") << url;
        EXPECT_EQ(new_cookies, "") << url;
        // Every output is reset, including the ones preset to "old", and the two cookies named a
        // collapse to a=1.
        EXPECT_EQ(cookies, "a=1") << url;
    }
}

} // namespace
} // namespace qinghe
