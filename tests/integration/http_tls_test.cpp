#include "http/http_request.h"
#include "http/tls_settings.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <future>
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

TEST_F(HttpTls, ABundlesTrustStoreIsBuiltOnceAndAgainOnlyWhenTheFileChanges) {
    test::HttpsServer other;
    ASSERT_TRUE(other.ready()) << other.error();
    test::TempDir dir;
    const std::string bundle = dir.file("ca.pem");
    std::filesystem::copy_file(server_.ca_file(), bundle);
    HttpVisitOptions options;
    options.ca_file = bundle;

    const std::size_t before = trust_stores_built();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(http_visit(server_.url("/"), options).complete()) << i;
    }
    EXPECT_EQ(trust_stores_built() - before, 1u);

    // The same path now holds another authority: the old one is no longer trusted.
    std::filesystem::copy_file(other.ca_file(), bundle,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(http_visit(server_.url("/"), options).received);
    EXPECT_TRUE(http_visit(other.url("/"), options).complete());
    EXPECT_EQ(trust_stores_built() - before, 2u);
}

TEST_F(HttpTls, ThreadsWithDifferentBundlesDoNotSeeEachOthersTrust) {
    test::HttpsServer other;
    ASSERT_TRUE(other.ready()) << other.error();
    // Each thread trusts its own server and must keep failing on the other's, while the other
    // thread is trusting that one at the same time.
    const auto run = [](const test::HttpsServer* own, const test::HttpsServer* foreign) {
        HttpVisitOptions options;
        options.ca_file = own->ca_file();
        int mistakes = 0;
        for (int i = 0; i < 8; ++i) {
            mistakes += http_visit(own->url("/"), options).complete() ? 0 : 1;
            mistakes += http_visit(foreign->url("/"), options).received ? 1 : 0;
        }
        return mistakes;
    };
    auto first = std::async(std::launch::async, run, &server_, &other);
    auto second = std::async(std::launch::async, run, &other, &server_);
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
}

// Whether each request the server received so far came on a resumed TLS session.
std::vector<bool> resumed(const test::HttpsServer& server) {
    std::vector<bool> flags;
    for (const auto& request : server.requests()) {
        flags.push_back(request.tls_resumed);
    }
    return flags;
}

TEST_F(HttpTls, ALaterConnectionToTheSameHostResumesItsSession) {
    HttpVisitOptions options;
    options.ca_file = server_.ca_file();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(http_visit(server_.url("/"), options).complete()) << i;
    }
    // Each request is a connection of its own; only the first needs the full handshake.
    EXPECT_EQ(resumed(server_), (std::vector<bool>{false, true, true}));
}

TEST_F(HttpTls, ASessionIsResumedOnlyUnderTheHostNameThatMadeIt) {
    // The certificate names both 127.0.0.1 and localhost, and they reach the same server.
    const std::string localhost = "https://localhost:" + server_.host().substr(10) + "/";
    HttpVisitOptions options;
    options.ca_file = server_.ca_file();
    for (const std::string& url : {server_.url("/"), localhost, localhost, server_.url("/")}) {
        EXPECT_TRUE(http_visit(url, options).complete()) << url;
    }
    EXPECT_EQ(resumed(server_), (std::vector<bool>{false, false, true, true}));
}

TEST_F(HttpTls, ASessionNeverSpeaksForAnotherTrustSetting) {
    test::HttpsServer other;
    ASSERT_TRUE(other.ready()) << other.error();
    test::TempDir dir;
    const std::string same_authority = dir.file("same.pem");
    std::filesystem::copy_file(server_.ca_file(), same_authority);
    HttpVisitOptions options;

    options.ca_file = server_.ca_file();
    EXPECT_TRUE(http_visit(server_.url("/"), options).complete());
    // Another bundle, even one holding the same authority, verifies in a full handshake.
    options.ca_file = same_authority;
    EXPECT_TRUE(http_visit(server_.url("/"), options).complete());
    // A bundle that does not trust the server is refused, although sessions with that very
    // host are at hand under the other bundles.
    options.ca_file = other.ca_file();
    EXPECT_FALSE(http_visit(server_.url("/"), options).received);
    options.ca_file = server_.ca_file();
    EXPECT_TRUE(http_visit(server_.url("/"), options).complete());
    EXPECT_EQ(resumed(server_), (std::vector<bool>{false, false, true}));
}

TEST_F(HttpTls, ThreadsResumeSessionsAtTheSameTime) {
    const auto run = [this] {
        HttpVisitOptions options;
        options.ca_file = server_.ca_file();
        int failures = 0;
        for (int i = 0; i < 10; ++i) {
            failures += http_visit(server_.url("/"), options).complete() ? 0 : 1;
        }
        return failures;
    };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    auto third = std::async(std::launch::async, run);
    EXPECT_EQ(first.get() + second.get() + third.get(), 0);
    const std::vector<bool> flags = resumed(server_);
    ASSERT_EQ(flags.size(), 30u);
    // Until one connection has finished its handshake no session exists, so the first few may
    // all be full handshakes; the rest resume.
    EXPECT_GE(std::count(flags.begin(), flags.end(), true), 20);
}

} // namespace
} // namespace qinghe
