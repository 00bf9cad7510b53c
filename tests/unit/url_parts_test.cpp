/*
 * Table test for the URL helpers: each case gives a URL and the host, port, path and https flag
 * the four functions must return for it.
 */
#include "http/url_parts.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

struct UrlCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
    bool https;
};

TEST(UrlParts, SplitsHostPortAndPath) {
    // The scheme is matched without regard to case and may be absent, which means http. The host
    // is lowercased while the path keeps its case. The port defaults to 80 or 443, a non-numeric
    // port gives 0, and a missing path becomes /.
    const UrlCase cases[] = {
        {"HTTPS://Host/a", "host", 443, "/a", true},
        {"https://host", "host", 443, "/", true},
        {"https://host:8443/x", "host", 8443, "/x", true},
        {"host/x", "host", 80, "/x", false},
        {"http://Host/A/B?X=Y&z=/1", "host", 80, "/A/B?X=Y&z=/1", false},
        {"http://127.0.0.1:8080", "127.0.0.1", 8080, "/", false},
        {"http://127.0.0.1:8080/", "127.0.0.1", 8080, "/", false},
        {"http://host:abc/x", "host", 0, "/x", false},
        {"https://wx.qq.com/cgi-bin/mmwebwx-bin/synccheck?r=1&sid=a", "wx.qq.com", 443,
         "/cgi-bin/mmwebwx-bin/synccheck?r=1&sid=a", true},
        {"", "", 80, "/", false},
        // Hosts whose name also occurs in the scheme: the path starts after the host itself.
        {"http://t/x", "t", 80, "/x", false},
        {"http://tp:8080/x?y=1", "tp", 8080, "/x?y=1", false},
        {"https://h/p", "h", 443, "/p", true},
        {"https://s", "s", 443, "/", true},
        {"HTTP://P/Q", "p", 80, "/Q", false},
        {"https://ps/a/b", "ps", 443, "/a/b", true},
        {"t/x", "t", 80, "/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_host(c.url), c.host) << c.url;
        EXPECT_EQ(url_port(c.url), c.port) << c.url;
        EXPECT_EQ(url_path(c.url), c.path) << c.url;
        EXPECT_EQ(url_is_https(c.url), c.https) << c.url;
    }
}

} // namespace
} // namespace qinghe
