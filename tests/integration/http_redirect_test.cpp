/*
 * Tests how the three request functions treat redirects, against local recording servers whose
 * scripts answer either with a redirect or with a landing page. visit drives any function through
 * test::call_request_function and reduces its answer to a Seen, so one set of expectations covers
 * all three. redirect_to and landing build the replies the servers send. The tests check which
 * hops are followed, how the method and body change with the redirect status, which headers reach
 * a second server, and that an endless chain stops after ten redirects.
 */
#include "http/http_request.h"
#include "integration/request_functions.h"
#include "support/recording_server.h"

#include <functional>
#include <gtest/gtest.h>

namespace qinghe {
namespace {

using test::HostileServer;
using test::make_reply;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;
using test::Transport;
using Lines = std::vector<std::string>;

/// What a request function made of a redirect, in the terms all three share.
struct Seen {
    int status = 0;
    Text body;
    Text cookies;
    /// The Location header of the reply the function handed back, empty when it had none.
    Text location;
};

using Function = test::RequestFunction;
using test::name_of;
constexpr const auto& kFunctions = test::kRequestFunctions;

// Splits the head on CRLF and returns what follows the 10-character "Location: " prefix of the
// first matching line, or empty text when no line matches.
Text location_in(const Text& block) {
    for (const Text& line : split_text(block, "\r\n")) {
        if (starts_with(line, "Location: ", true)) {
            return line.substr(10);
        }
    }
    return {};
}

Seen visit(Function function, const std::string& url, const std::string& ca_file,
           bool no_redirect = false) {
    Seen seen;
    Text response_headers;
    test::CommonOptions options;
    options.cookies = &seen.cookies;
    options.response_headers = &response_headers;
    options.ca_file = ca_file;
    options.no_redirect = no_redirect;
    const test::Answer answer = test::call_request_function(function, url, options);
    seen.status = answer.reply.status;
    seen.body = to_text(answer.reply.body);
    // winhttp hands the Location back in its answer; the other two functions only fill the head
    // text, which location_in then searches.
    seen.location = function == Function::winhttp ? answer.location : location_in(response_headers);
    return seen;
}

// Answers every request with a redirect to `target`.
RecordingServer::Script redirect_to(std::string target, int status = 302) {
    // The target is moved into the callable, so the script owns its own copy and the caller's
    // string may go. Each redirect also sets hop=1, which shows whether the cookies of a redirect
    // reply were kept.
    return [target = std::move(target), status](const RecordedRequest&) {
        return make_reply("HTTP/1.1 " + std::to_string(status) + " Moved",
                          {"Location: " + target, "Set-Cookie: hop=1; Path=/"}, "moved away");
    };
}

// The body names the request method, so a test can read from it whether a redirect turned the
// request into a GET.
ScriptedReply landing(const RecordedRequest& request) {
    return make_reply("HTTP/1.1 200 OK", {"Set-Cookie: landed=1"}, "landed by " + request.method);
}

TEST(HttpRedirect, FromHttpsToPlainHttpTheRedirectIsTheReply) {
    RecordingServer plain(landing);
    HostileServer secure(redirect_to(plain.url("/landing")));
    for (const Function function : kFunctions) {
        // Each function asks /start twice: once following redirects and once with no_redirect set.
        const Seen followed = visit(function, secure.url("/start"), secure.ca_file());
        const Seen not_followed = visit(function, secure.url("/start"), secure.ca_file(), true);
        EXPECT_EQ(followed.status, 302) << name_of(function);
        EXPECT_EQ(followed.body, "moved away") << name_of(function);
        EXPECT_EQ(followed.location, plain.url("/landing")) << name_of(function);
        // The hop=1 cookie of the 302 is kept although its Location is not followed.
        EXPECT_EQ(followed.cookies, "hop=1") << name_of(function);
        // Exactly what a request that does not follow redirects gets.
        EXPECT_EQ(followed.status, not_followed.status) << name_of(function);
        EXPECT_EQ(followed.body, not_followed.body) << name_of(function);
        EXPECT_EQ(followed.location, not_followed.location) << name_of(function);
        EXPECT_EQ(followed.cookies, not_followed.cookies) << name_of(function);
    }
    EXPECT_TRUE(plain.requests().empty());
    // Three functions times two requests each gives 6 requests; none of them was passed on to the
    // plain server.
    EXPECT_EQ(secure.requests().size(), 6u);
}

struct HopCase {
    const char* name;
    Transport from;
    /// Where the redirect points, given the landing server's URL maker.
    std::function<std::string(const RecordingServer&)> target;
    Transport to;
    bool followed;
};

TEST(HttpRedirect, FollowsEveryHopButTheOneDownToPlainHttp) {
    const auto path = [](const RecordingServer& server) { return server.url("/landing"); };
    const HopCase cases[] = {
        {"https to https", Transport::tls, path, Transport::tls, true},
        {"http to https", Transport::plain, path, Transport::tls, true},
        {"http to http", Transport::plain, path, Transport::plain, true},
        {"https to http", Transport::tls, path, Transport::plain, false},
        {"https to another scheme", Transport::tls,
         [](const RecordingServer& server) { return "ftp://" + server.host() + "/landing"; },
         Transport::plain, false},
        {"https to a path on the same server", Transport::tls,
         [](const RecordingServer&) { return std::string("/same"); }, Transport::tls, true},
    };
    for (const auto& c : cases) {
        RecordingServer target(landing, c.to);
        // This case redirects to the relative path "/same", which the origin server answers
        // itself.
        const bool same_server = std::string(c.name).ends_with("same server");
        RecordingServer origin(
            [&](const RecordedRequest& request) {
                // A request for /same lands on the origin; every other request gets the case's
                // redirect, which is built anew from the target server's URL on each call.
                return request.target == "/same" ? landing(request)
                                                 : redirect_to(c.target(target))(request);
            },
            c.from);
        // Both TLS servers present certificates of the same authority.
        const std::string ca_file = origin.ca_file().empty() ? target.ca_file() : origin.ca_file();
        for (const Function function : kFunctions) {
            const Seen seen = visit(function, origin.url("/start"), ca_file);
            EXPECT_EQ(seen.status, c.followed ? 200 : 302) << c.name << " " << name_of(function);
            EXPECT_EQ(seen.body, c.followed ? "landed by GET" : "moved away")
                << c.name << " " << name_of(function);
        }
        // On the same server the origin also logs the three /start requests, so 3 is taken off its
        // count. Otherwise each function lands once on the target: 3 requests when followed, 0
        // when not.
        const std::size_t landed =
            same_server ? origin.requests().size() - 3 : target.requests().size();
        EXPECT_EQ(landed, c.followed ? 3u : 0u) << c.name;
    }
}

struct MethodCase {
    int status;
    int method;
    const char* landed_method;
    const char* landed_body;
};

// 301, 302 and 303 turn method 1 into a GET without the body, while 307 and 308 resend it with its
// body. A 303 keeps a method-2 request's method but drops the body; a 307 keeps both.
TEST(HttpRedirect, TheFollowingRequestChangesItsMethodAsBrowsersDo) {
    const MethodCase cases[] = {
        {301, 1, "GET", ""},     {302, 1, "GET", ""}, {303, 1, "GET", ""},  {307, 1, "POST", "a=1"},
        {308, 1, "POST", "a=1"}, {302, 0, "GET", ""}, {303, 2, "HEAD", ""}, {307, 2, "HEAD", "a=1"},
    };
    for (const auto& c : cases) {
        RecordingServer server([&](const RecordedRequest& request) {
            return request.target == "/from" ? redirect_to("/to", c.status)(request)
                                             : landing(request);
        });
        HttpVisitOptions options;
        options.method = c.method;
        options.body = "a=1";
        const HttpReply reply = http_visit(server.url("/from"), options);
        EXPECT_EQ(reply.status, 200) << c.status << " " << c.method;
        const auto requests = server.requests();
        // The first request goes to /from and the second to /to; a third would mean the redirect
        // was followed twice or retried.
        ASSERT_EQ(requests.size(), 2u) << c.status << " " << c.method;
        EXPECT_EQ(requests[1].target, "/to");
        EXPECT_EQ(requests[1].method, c.landed_method) << c.status << " " << c.method;
        EXPECT_EQ(requests[1].body, c.landed_body) << c.status << " " << c.method;
    }
}

TEST(HttpRedirect, CookiesAndCredentialsStayWithTheServerFirstAsked) {
    RecordingServer other(landing);
    RecordingServer origin([&](const RecordedRequest& request) {
        // /away redirects to the other server, /near to /landing on this same server, and every
        // other target lands.
        return request.target == "/away"   ? redirect_to(other.url("/landing"))(request)
               : request.target == "/near" ? redirect_to("/landing")(request)
                                           : landing(request);
    });
    for (const char* start : {"/near", "/away"}) {
        Text message;
        Text cookies = "wxsid=s1";
        WinHttpOptions options;
        options.cookies = &cookies;
        options.user = "shop";
        options.password = "secret";
        options.headers = "X-Kept: 1";
        options.message = &message;
        EXPECT_EQ(http_visit_winhttp(origin.url(start), options), "landed by GET") << start;
        EXPECT_EQ(message, "200 OK") << start;
    }
    const auto asked = origin.requests();
    // The three requests are /near, the /landing it led to, and /away. Each carries the caller's
    // cookie and one Authorization header.
    ASSERT_EQ(asked.size(), 3u);
    for (const RecordedRequest& request : asked) {
        EXPECT_EQ(request.values("Cookie"), Lines{"wxsid=s1"}) << request.target;
        EXPECT_EQ(request.values("Authorization").size(), 1u) << request.target;
    }
    const auto landed = other.requests();
    // The other server gets only the hop from /away. The cookie and the credentials stay behind,
    // but the caller's X-Kept header goes along.
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_TRUE(landed[0].values("Cookie").empty());
    EXPECT_TRUE(landed[0].values("Authorization").empty());
    EXPECT_EQ(landed[0].values("X-Kept"), Lines{"1"});
}

TEST(HttpRedirect, AnEndlessChainStopsAfterTenRedirects) {
    // Every reply redirects to /again, so the chain never ends on its own.
    RecordingServer server(redirect_to("/again"));
    const HttpReply reply = http_visit(server.url("/"));
    EXPECT_FALSE(reply.received);
    EXPECT_EQ(reply.error, "Maximum (10) redirects followed");
    // One first request plus ten followed redirects makes 11. The function then reports an error
    // instead of handing back the last 302.
    EXPECT_EQ(server.requests().size(), 11u);
}

} // namespace
} // namespace qinghe
