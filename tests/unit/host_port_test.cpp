/*
 * Tests parse_host_port, which takes "host", "host:port" or "[IPv6]" with an optional ":port". On
 * success it gives the host without brackets and the port, where 0 means none was given. On
 * refusal it writes a reason into why, and the tests match a fragment of that reason.
 * valid_host_name takes a host alone, with no port and no brackets.
 */
#include "util/host_port.h"

#include <gtest/gtest.h>
#include <string>

namespace qinghe {
namespace {

// Joins copies of part with separator between them and none at the ends, e.g. repeat("ab", 3, ".")
// gives "ab.ab.ab".
std::string repeat(const std::string& part, int times, const std::string& separator = "") {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += (i > 0 ? separator : "") + part;
    }
    return out;
}

TEST(HostPort, AcceptsHostNamesAndAddressesWithOptionalPorts) {
    const std::string label63(63, 'a');
    // Four labels of 62 characters and their dots make 251 characters; one more label of one
    // character makes exactly 253.
    const std::string longest = repeat(std::string(62, 'b'), 4, ".");
    ASSERT_EQ(longest.size(), 251u);
    // 251 + 2 = 253, the longest whole name taken.
    const std::string longest253 = longest + ".c";
    // The host keeps the case it was written in, and a port may have leading zeros ("x:00443"
    // gives 443), unlike IPv4 parts.
    struct Case {
        std::string text;
        std::string host;
        int port;
    } cases[] = {
        {"wx.qq.com", "wx.qq.com", 0},
        {"login.wx.qq.com", "login.wx.qq.com", 0},
        {"webpush.wx2.qq.com", "webpush.wx2.qq.com", 0},
        {"localhost", "localhost", 0},
        {"LocalHost:8080", "LocalHost", 8080},
        {"127.0.0.1:4431", "127.0.0.1", 4431},
        {"0.0.0.0:1", "0.0.0.0", 1},
        {"255.255.255.255:65535", "255.255.255.255", 65535},
        {"a-b.c-d", "a-b.c-d", 0},
        {"1a.example", "1a.example", 0},
        {"host.123a", "host.123a", 0},
        {label63 + ".com", label63 + ".com", 0},
        {longest253, longest253, 0},
        {"[::1]", "::1", 0},
        {"[::1]:4431", "::1", 4431},
        {"[2001:db8::8a2e:370:7334]:443", "2001:db8::8a2e:370:7334", 443},
        {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80},
        {"x:00443", "x", 443},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto parsed = parse_host_port(c.text, &why);
        // The reason is printed only if a case that should pass is refused.
        ASSERT_TRUE(parsed) << c.text << ": " << why;
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
    }
}

TEST(HostPort, RefusesWhatCannotNameAServer) {
    const std::string label64(64, 'a');
    // Adding one more "c" to this makes 254 characters, one over the limit.
    const std::string longest253 = repeat(std::string(62, 'b'), 4, ".") + ".c";
    struct Case {
        std::string text;
        const char* why_part;
    } cases[] = {
        {"", "empty"},
        {":443", "empty"},
        {std::string(1000000, 'a'), "longer than 253"},
        {longest253 + "c", "longer than 253"},
        {label64 + ".com", "longer than 63"},
        {"a..b", "empty part"},
        {".a", "empty part"},
        {"wx.qq.com.", "empty part"},
        {"-a.com", "hyphen"},
        {"a-.com", "hyphen"},
        {"under_score.com", "only ASCII letters"},
        {"a b", "only ASCII letters"},
        {"https://x/", "without https:// or a path"},
        {"x.com/path", "without https:// or a path"},
        {"x?y", "only ASCII letters"},
        {"x@y", "only ASCII letters"},
        {"\xE9\x9D\x92.com", "only ASCII letters"},
        {"256.0.0.1", "IPv4"},
        {"1.2.3", "IPv4"},
        {"1.2.3.4.5", "IPv4"},
        {"127.000.0.1", "IPv4"},
        {"010.0.0.1", "IPv4"},
        {"12345", "IPv4"},
        {"x:0", "port"},
        {"x:65536", "port"},
        {"x:99999", "port"},
        {"x:123456", "port"},
        {"x:", "port"},
        {"x:+80", "port"},
        {"x:-1", "port"},
        {"x:8 0", "port"},
        {"x:80a", "port"},
        {"::1", "brackets"},
        {"[::1", "IPv6"},
        {"[]", "IPv6"},
        {"[not-v6]:80", "IPv6"},
        {"[127.0.0.1]", "IPv6"},
        {"[fe80::1%25eth0]", "IPv6"},
        {"[::1]80", "only a :port"},
        {"[::1]:0", "port"},
    };
    for (const auto& c : cases) {
        std::string why;
        // Only 80 characters are printed, so the million-character case does not flood the output.
        EXPECT_FALSE(parse_host_port(c.text, &why)) << c.text.substr(0, 80);
        EXPECT_NE(why.find(c.why_part), std::string::npos) << c.text.substr(0, 80) << ": " << why;
    }
}

// An IPv4 address counts as a host name here, but a port or brackets do not.
TEST(HostPort, HostNameAloneTakesNoPort) {
    EXPECT_TRUE(valid_host_name("wx.qq.com"));
    EXPECT_TRUE(valid_host_name("10.0.0.1"));
    EXPECT_FALSE(valid_host_name("wx.qq.com:443"));
    EXPECT_FALSE(valid_host_name("[::1]"));
}

} // namespace
} // namespace qinghe
