/*
 * Runs http_visit against a local RecordingServer and compares what reached the wire with what
 * came back through the option pointers. Each test fills an HttpVisitOptions with pointers to Text
 * or Bytes that the test owns, makes one or more visits, and then checks the recorded requests,
 * the HttpReply fields and the texts the call rewrote in place. The scripted site answers /from
 * with a redirect and every other target with a page that sets cookies, so cookie merging,
 * redirect following and header completion are all checked against the same replies. Failure,
 * cancellation and malformed-head cases use a closed port, a server that never replies, or raw
 * scripted bytes.
 */
#include "http/http_request.h"
#include "support/recording_server.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace qinghe {
namespace {

using test::ClosedPort;
using test::make_reply;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;
using Lines = std::vector<std::string>;

// The User-Agent line the request carries when the caller's header text names none; the
// header-completion cases expect it verbatim.
constexpr const char* kAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Answers /from with a redirect to /to, and everything else with a page that sets cookies.
ScriptedReply site(const RecordedRequest& request) {
    // Only the exact target "/from" redirects; any other path or query falls through to the page
    // reply.
    if (request.target == "/from") {
        // The redirect sets its own cookie, hop=1, so the redirect test can tell whether a
        // followed hop's cookies survive.
        return make_reply("HTTP/1.1 302 Found", {"Location: /to", "set-cookie: hop=1; Path=/"},
                          "moved");
    }
    // The three Set-Cookie names use different letter cases, and response_headers later shows each
    // one written as Set-Cookie. The gone cookie carries a past expiry. The body echoes the
    // request method, so a test can tell from the body which method arrived.
    return make_reply("HTTP/1.1 200 OK",
                      {"Content-Type: text/plain", "SET-COOKIE: a=9; Path=/; HttpOnly",
                       "Set-Cookie: gone=deleted; Expires=Thu, 01-Jan-1970 00:00:01 GMT",
                       "set-cookie: n=\xC4\xE3"},
                      "page for " + request.method);
}

TEST(HttpVisit, SendsTheCompletedHeadersAndMergesTheReplyCookies) {
    RecordingServer server(site);
    const std::string url = server.url("/page?x=1&y=/2");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
    // The spaces around '=' and the cookie the reply expires both show in the merge. a=9 from the
    // reply replaces a=1, gone is dropped, n is added, and b is kept after the reply's cookies as
    // "b=2".
    Text cookies = "a=1; b = 2; gone=x";
    Text new_cookies = "stale";
    Text headers;
    Text response_headers;
    HttpVisitOptions options;
    options.cookies = &cookies;
    options.new_cookies = &new_cookies;
    options.headers = &headers;
    options.response_headers = &response_headers;

    const HttpReply reply = http_visit(url, options);

    EXPECT_EQ(to_text(reply.body), "page for GET");
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.error, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/page?x=1&y=/2");
    // Host and User-Agent go out but never appear in the returned header text. Referer defaults to
    // the full URL. The Cookie line carries the caller's text before normalisation.
    EXPECT_EQ(
        requests[0].header_lines,
        (Lines{host, kAgent, "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
               "Content-Type: application/x-www-form-urlencoded", "Cookie: a=1; b = 2; gone=x"}));
    EXPECT_EQ(requests[0].body, "");
    // The completed text joins the default lines with CRLF and has no trailing CRLF.
    EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + url +
                           "\r\nAccept-Language: zh-cn\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Cookie: a=1; b = 2; gone=x");
    // The block holds the status line, the headers with normalised Set-Cookie names, the
    // Content-Length the server adds (12 bytes for "page for GET"), and the closing blank line.
    EXPECT_EQ(response_headers,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
              "Set-Cookie: a=9; Path=/; HttpOnly\r\n"
              "Set-Cookie: gone=deleted; Expires=Thu, 01-Jan-1970 00:00:01 GMT\r\n"
              "Set-Cookie: n=\xC4\xE3\r\nContent-Length: 12\r\n\r\n");
    // Only name=value from each Set-Cookie is kept, joined by ';' with no space. The expired
    // cookie is still listed here.
    EXPECT_EQ(new_cookies, "a=9;gone=deleted;n=\xC4\xE3");
    EXPECT_EQ(cookies, "a=9; n=\xC4\xE3; b=2");
}

// When no cookie text is given, the new cookies come back joined by "; ". A later visit with empty
// cookie text sends no Cookie header and fills that text from the reply.
TEST(HttpVisit, WithoutCookieTextSendsNoCookieAndKeepsTheJoinedNewCookies) {
    RecordingServer server(site);
    Text new_cookies;
    HttpVisitOptions options;
    options.new_cookies = &new_cookies;
    EXPECT_EQ(to_text(http_visit(server.url("/"), options).body), "page for GET");
    EXPECT_EQ(new_cookies, "a=9; gone=deleted; n=\xC4\xE3");

    Text empty_cookies;
    options.cookies = &empty_cookies;
    http_visit(server.url("/"), options);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].values("Cookie").empty());
    EXPECT_TRUE(requests[1].values("Cookie").empty());
    // The empty text becomes the reply's cookies without the expired one.
    EXPECT_EQ(empty_cookies, "a=9; n=\xC4\xE3");
}

// The method number passed in, the method expected on the wire, the text body given, and the body
// expected on the wire.
struct MethodCase {
    int method;
    const char* sent_method;
    const char* text_body;
    const char* sent_body;
};

// Method 1 is POST, 2 is HEAD, and 0 or any other number is GET. The text body is sent only for
// POST and HEAD.
TEST(HttpVisit, ClampsTheMethodAndSendsBodiesForPostAndHead) {
    const MethodCase cases[] = {
        {0, "GET", "ignored=1", ""}, {1, "POST", "sid=1&uin=中", "sid=1&uin=中"},
        {1, "POST", "", ""},         {2, "HEAD", "probe=1", "probe=1"},
        {7, "GET", "ignored=1", ""}, {-1, "GET", "", ""},
    };
    // A fresh server for each case, so requests()[0] always belongs to that case.
    for (const auto& c : cases) {
        RecordingServer server(site);
        Bytes byte_body;
        HttpVisitOptions options;
        options.method = c.method;
        options.body = c.text_body;
        options.byte_body = &byte_body;
        const HttpReply reply = http_visit(server.url("/m"), options);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.method;
        EXPECT_EQ(requests[0].method, c.sent_method) << c.method;
        EXPECT_EQ(requests[0].body, c.sent_body) << c.method;
        const auto lengths = requests[0].values("Content-Length");
        // POST always carries Content-Length, even "0" for an empty body; any other method carries
        // it only when a body went out. For example, HEAD with probe=1 sends "7".
        if (c.method == 1 || *c.sent_body != '\0') {
            EXPECT_EQ(lengths, Lines{std::to_string(std::string(c.sent_body).size())});
        } else {
            EXPECT_TRUE(lengths.empty()) << c.method;
        }
        // No case sends an Expect header, and exactly one Accept goes out.
        EXPECT_TRUE(requests[0].values("Expect").empty()) << c.method;
        EXPECT_EQ(requests[0].values("Accept"), Lines{"*/*"}) << c.method;
        // The byte body is filled from the text body for POST and HEAD only.
        EXPECT_EQ(to_text(byte_body), c.method == 1 || c.method == 2 ? c.text_body : "");
        // A HEAD reply has no body, so method 2 expects an empty page.
        const std::string expected_body =
            c.method == 2 ? "" : std::string("page for ") + c.sent_method;
        EXPECT_EQ(to_text(reply.body), expected_body) << c.method;
    }
}

// A non-empty byte body replaces the text body.
TEST(HttpVisit, AByteBodyWinsOverTheTextBody) {
    RecordingServer server(site);
    Bytes byte_body = {0x00, 0xFF, 'x'};
    HttpVisitOptions options;
    options.method = 1;
    options.body = "text";
    options.byte_body = &byte_body;
    http_visit(server.url("/"), options);
    // The expected string is built with an explicit length of 3, so the leading NUL does not end
    // it.
    EXPECT_EQ(server.requests().at(0).body, std::string("\0\xFFx", 3));
}

// The caller's header text, then the User-Agent and Referer values expected on the wire.
struct HeaderCase {
    const char* caller;
    const char* completed;
    Lines agent;
    Lines referer;
};

// The cases show that Referer is recognised only in its exact case: "referer: x" still gets the
// default Referer added. User-Agent is recognised in any case.
TEST(HttpVisit, CompletesTheCallersHeaderTextCaseSensitively) {
    const std::string defaults_tail = "\r\nAccept-Language: zh-cn\r\n"
                                      "Content-Type: application/x-www-form-urlencoded";
    RecordingServer server(site);
    const std::string url = server.url("/h");
    const HeaderCase cases[] = {
        {"Referer: x", "", {"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"}, {"x"}},
        {"referer: x", "", {"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"}, {"x", url}},
        {"User-Agent: Custom/1.0", "", {"Custom/1.0"}, {url}},
        {"user-agent: low/2", "", {"low/2"}, {url}},
        // The caller's line goes out as it is, trailing space included.
        {"Accept: text/html\r\nUser-Agent:  Two/3 \r\nX-Empty:", "", {"Two/3 "}, {url}},
    };
    // One server serves every case, so each check reads the latest request with back().
    for (const auto& c : cases) {
        Text headers = c.caller;
        HttpVisitOptions options;
        options.headers = &headers;
        http_visit(url, options);
        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.values("User-Agent"), c.agent) << c.caller;
        EXPECT_EQ(request.values("Referer"), c.referer) << c.caller;
        // Exactly one Accept goes out, whether the caller gave one or the default was added.
        EXPECT_EQ(request.values("Accept").size(), 1u) << c.caller;
        EXPECT_EQ(request.values("Accept-Language"), Lines{"zh-cn"}) << c.caller;
        // No Accept-Encoding default is added here.
        EXPECT_TRUE(request.values("Accept-Encoding").empty()) << c.caller;
        // The caller's lines travel as they are.
        for (const Text& line : split_text(c.caller, "\r\n")) {
            EXPECT_NE(std::find(request.header_lines.begin(), request.header_lines.end(), line),
                      request.header_lines.end())
                << line;
        }
        // The caller's text stays in front, and the defaults are appended after it.
        EXPECT_TRUE(starts_with(headers, c.caller)) << headers;
        EXPECT_TRUE(contains(headers, defaults_tail)) << headers;
    }
}

TEST(HttpVisit, FollowsRedirectsUnlessToldNotTo) {
    RecordingServer server(site);
    Text response_headers;
    Text cookies;
    HttpVisitOptions options;
    options.response_headers = &response_headers;
    options.cookies = &cookies;

    // The followed redirect records two requests, and only the final response's head and cookies
    // come back.
    HttpReply reply = http_visit(server.url("/from"), options);
    EXPECT_EQ(to_text(reply.body), "page for GET");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(starts_with(response_headers, "HTTP/1.1 200 OK\r\n")) << response_headers;
    EXPECT_FALSE(contains(response_headers, "hop=1"));
    // The cookie text started empty; the expired cookie is dropped and hop=1 is not kept.
    EXPECT_EQ(cookies, "a=9; n=\xC4\xE3");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/to");

    // Cleared so that the next result shows only what the 302 reply set.
    cookies.clear();
    options.no_redirect = true;
    // With no_redirect, the 302 itself is returned, as the third request overall.
    reply = http_visit(server.url("/from"), options);
    EXPECT_EQ(to_text(reply.body), "moved");
    EXPECT_EQ(reply.status, 302);
    // The Location line is kept as it came, while the Set-Cookie name is normalised.
    EXPECT_TRUE(contains(response_headers, "\r\nLocation: /to\r\nSet-Cookie: hop=1; Path=/\r\n"));
    EXPECT_EQ(cookies, "hop=1");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpVisit, AFailedRequestReturnsNothingAndOnlyNormalisesTheCookies) {
    ClosedPort closed;
    // The name a appears twice with spaces, and d has the value "deleted". The result "a=1" keeps
    // the first a, strips the spaces and drops d.
    Text cookies = "a = 1; a=2; d=deleted";
    Text new_cookies = "old";
    Text headers = "X-Test: 1";
    Text response_headers;
    HttpVisitOptions options;
    options.cookies = &cookies;
    options.new_cookies = &new_cookies;
    options.headers = &headers;
    options.response_headers = &response_headers;

    const HttpReply reply = http_visit(closed.url("/"), options);

    EXPECT_TRUE(reply.body.empty());
    EXPECT_FALSE(reply.received);
    EXPECT_EQ(reply.status, 0);
    EXPECT_NE(reply.error, "");
    // On failure the response header text becomes 5000 spaces.
    EXPECT_EQ(response_headers, Text(5000, ' '));
    EXPECT_EQ(new_cookies, "");
    EXPECT_EQ(cookies, "a=1");
    // The caller's header text is still completed even though nothing got through.
    EXPECT_TRUE(starts_with(headers, "X-Test: 1\r\nAccept: */*\r\nReferer: "));
}

TEST(HttpVisit, ARequestCancelledBeforeItStartsSendsNothing) {
    // This server holds every request without replying.
    auto server = std::make_unique<RecordingServer>(
        [](const RecordedRequest&) { return test::black_hole(); });
    const std::string url = server->url("/");
    // The flag is already set before the visit starts.
    std::atomic<bool> cancel{true};
    HttpVisitOptions options;
    options.cancel = &cancel;
    // Without cancelling, the black hole would hold the request for its whole time limit.
    auto pending = std::async(std::launch::async, [&] { return http_visit(url, options); });
    // A bounded wait, so a visit that ignores the flag fails instead of hanging.
    const bool ended = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    // Read before any reset, because the reset destroys the server.
    const std::size_t accepted = server->accepted();
    if (!ended) {
        server.reset(); // stops the black hole, so that a hang fails fast
    }
    const HttpReply reply = pending.get();
    EXPECT_TRUE(reply.body.empty());
    EXPECT_FALSE(reply.received);
    EXPECT_EQ(reply.error, "Operation was aborted by an application callback");
    // No accepted connection shows that nothing reached the server.
    EXPECT_EQ(accepted, 0u);
}

TEST(HttpVisit, AHeadWithBareLineFeedsOrTrailersStillGivesCleanCookies) {
    struct Case {
        const char* name;
        std::string raw;
        const char* block;
    } cases[] = {
        {"bare LF", "HTTP/1.1 200 OK\nSet-Cookie: lf=1\nContent-Length: 2\n\nok",
         "HTTP/1.1 200 OK\r\nSet-Cookie: lf=1\r\nContent-Length: 2\r\n\r\n"},
        // Trailers after a chunked body are not part of the head.
        {"trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: lf=1\r\n\r\n"
         "2\r\nok\r\n0\r\nSet-Cookie: t=9\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: lf=1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // The server sends these raw bytes exactly as written.
        RecordingServer server([&](const RecordedRequest&) { return ScriptedReply{c.raw}; });
        Text cookies = "old=1";
        Text response_headers;
        HttpVisitOptions options;
        options.cookies = &cookies;
        options.response_headers = &response_headers;
        const HttpReply reply = http_visit(server.url("/"), options);
        EXPECT_EQ(to_text(reply.body), "ok") << c.name;
        // Bare LF line ends come back as CRLF, and the head stops at the first blank line.
        EXPECT_EQ(response_headers, c.block) << c.name;
        // The reply's cookie comes before the old one; the trailer's t=9 is not merged.
        EXPECT_EQ(cookies, "lf=1; old=1") << c.name;
    }
}

TEST(HttpVisit, ALineBreakInTheCallersHeaderTextCannotStartAnotherHeader) {
    RecordingServer server(
        [](const RecordedRequest&) { return make_reply("HTTP/1.1 200 OK", {}, "ok"); });
    // A lone LF and a lone CR in the caller's text.
    Text headers = "X-One: 1\nX-Two: 2\rX-Three: 3";
    HttpVisitOptions options;
    options.headers = &headers;
    http_visit(server.url("/"), options);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Both line breaks are removed, so everything after them joins X-One's value.
    EXPECT_EQ(requests[0].values("X-One"), Lines{"1X-Two: 2X-Three: 3"});
    EXPECT_TRUE(requests[0].values("X-Two").empty());
}

} // namespace
} // namespace qinghe
