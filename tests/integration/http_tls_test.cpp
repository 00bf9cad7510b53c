#include "http/http_request.h"
#include "http/tls_settings.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

class HttpTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ready()) << server_.error();
        set_extra_ca_file("");
    }
    void TearDown() override { set_extra_ca_file(""); }

    test::HttpsServer server_;
};

TEST_F(HttpTls, AnUntrustedCertificateFailsUntilItsAuthorityIsAdded) {
    const std::string url = server_.url("/secure?x=1");
    for (const bool trusted : {false, true}) {
        if (trusted) {
            set_extra_ca_file(server_.ca_file());
        }
        Text cookies = "a=1";
        HttpVisitOptions visit;
        visit.cookies = &cookies;
        const HttpReply reply = http_visit(url, visit);
        EXPECT_EQ(to_text(reply.body), trusted ? "secure page" : "") << trusted;
        EXPECT_EQ(reply.received, trusted);
        EXPECT_EQ(cookies, trusted ? "s=1; a=1" : "a=1");

        Text object_cookies;
        HttpObjectOptions object;
        object.cookies = &object_cookies;
        const HttpReply object_reply = http_visit_object(url, object);
        EXPECT_EQ(to_text(object_reply.body), trusted ? "secure page" : "") << trusted;
        EXPECT_EQ(object_reply.status, trusted ? 200 : 0);
        EXPECT_EQ(object_cookies, trusted ? "s=1" : "");

        Text message;
        WinHttpOptions winhttp;
        winhttp.message = &message;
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

TEST_F(HttpTls, RemembersTheExtraAuthorityFileAndIgnoresAnUnreadableOne) {
    EXPECT_EQ(extra_ca_file(), "");
    set_extra_ca_file("/no/such/ca.pem");
    EXPECT_EQ(extra_ca_file(), "/no/such/ca.pem");
    Text message;
    WinHttpOptions options;
    options.message = &message;
    EXPECT_EQ(http_visit_winhttp(server_.url("/"), options), "");
    EXPECT_EQ(message, "711 发送请求失败!");
    set_extra_ca_file(server_.ca_file());
    EXPECT_EQ(extra_ca_file(), server_.ca_file());
    EXPECT_EQ(http_visit_winhttp(server_.url("/"), options), "secure page");
}

} // namespace
} // namespace qinghe
