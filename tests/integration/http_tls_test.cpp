#include "http/http_request.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

class HttpTls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.error(); }

    test::HttpsServer server_;
};

TEST_F(HttpTls, AnUntrustedCertificateFailsUntilItsAuthorityIsAdded) {
    const std::string url = server_.url("/secure?x=1");
    for (const bool trusted : {false, true}) {
        const std::string ca_file = trusted ? server_.ca_file() : std::string();
        Text cookies = "a=1";
        HttpVisitOptions visit;
        visit.cookies = &cookies;
        visit.ca_file = ca_file;
        const HttpReply reply = http_visit(url, visit);
        EXPECT_EQ(to_text(reply.body), trusted ? "secure page" : "") << trusted;
        EXPECT_EQ(reply.received, trusted);
        EXPECT_EQ(cookies, trusted ? "s=1; a=1" : "a=1");

        Text object_cookies;
        HttpObjectOptions object;
        object.cookies = &object_cookies;
        object.ca_file = ca_file;
        const HttpReply object_reply = http_visit_object(url, object);
        EXPECT_EQ(to_text(object_reply.body), trusted ? "secure page" : "") << trusted;
        EXPECT_EQ(object_reply.status, trusted ? 200 : 0);
        EXPECT_EQ(object_cookies, trusted ? "s=1" : "");

        Text message;
        WinHttpOptions winhttp;
        winhttp.message = &message;
        winhttp.ca_file = ca_file;
        EXPECT_EQ(http_visit_winhttp(url, winhttp), trusted ? "secure page" : "") << trusted;
        EXPECT_EQ(message, trusted ? "200 OK" : "711 发送请求失败!");
    }
    // Only the trusted round reached the server: a rejected handshake sends no request.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/secure?x=1");
    }
    EXPECT_EQ(requests[0].values("Cookie"), std::vector<std::string>{"a=1"});
}

TEST_F(HttpTls, EachRequestTrustsOnlyTheAuthorityItIsGiven) {
    Text message;
    WinHttpOptions options;
    options.message = &message;
    // An unreadable bundle adds nothing; a request given the right one succeeds; the next
    // request without it fails again: no request sees another's trust.
    for (const auto& [ca_file, trusted] :
         {std::pair{std::string("/no/such/ca.pem"), false}, std::pair{server_.ca_file(), true},
          std::pair{std::string(), false}}) {
        options.ca_file = ca_file;
        EXPECT_EQ(http_visit_winhttp(server_.url("/"), options), trusted ? "secure page" : "")
            << ca_file;
        EXPECT_EQ(message, trusted ? "200 OK" : "711 发送请求失败!") << ca_file;
    }
}

} // namespace
} // namespace qinghe
