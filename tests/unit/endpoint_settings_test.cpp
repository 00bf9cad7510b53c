#include "http/endpoint_settings.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace qinghe {
namespace {

TEST(EndpointSettings, DefaultsAreTheRealHosts) {
    const EndpointSettings settings = default_endpoints();
    EXPECT_EQ(settings.primary_web_host, "wx.qq.com");
    EXPECT_EQ(settings.login_host, "login.wx.qq.com");
    EXPECT_EQ(settings.qr_host, "login.weixin.qq.com");
    EXPECT_EQ(settings.primary_push_host, "webpush.wx.qq.com");
    EXPECT_EQ(settings.secondary_push_host, "webpush.wx2.qq.com");
    EXPECT_EQ(settings.secondary_web_host, "wx2.qq.com");
    EXPECT_EQ(settings.ca_file, "");
}

TEST(EndpointSettings, FileReplacesTheKeysItNames) {
    test::TempDir dir;
    const std::string path = dir.write("endpoints.ini", "\xEF\xBB\xBF; written by the simulator\n"
                                                        "[endpoints]\r\n"
                                                        "primary_web_host = 127.0.0.1:4431\n"
                                                        "login_host=localhost:4432\n"
                                                        "# a comment\n"
                                                        "\n"
                                                        "ca_file = ca.pem\n");
    EndpointSettings settings = default_endpoints();
    std::string error;
    ASSERT_TRUE(load_endpoint_file(path, settings, error)) << error;
    EXPECT_EQ(settings.primary_web_host, "127.0.0.1:4431");
    EXPECT_EQ(settings.login_host, "localhost:4432");
    EXPECT_EQ(settings.qr_host, "login.weixin.qq.com"); // not named: the build's value stays
    EXPECT_EQ(settings.ca_file, dir.file("ca.pem"));     // relative to the file's folder
}

TEST(EndpointSettings, BadFilesAreOneLineErrorsAndChangeNothing) {
    struct Case {
        const char* contents;
        const char* error_part;
    } cases[] = {
        {"[endpoints]\nprimary_web_hots = a\n", "unknown key \"primary_web_hots\""},
        {"[servers]\nlogin_host = a\n", "unknown section"},
        {"login_host = a\n", "outside the [endpoints] section"},
        {"[endpoints]\nlogin_host\n", "expected key = value"},
        {"[endpoints]\nlogin_host = https://x/\n", "must be a host"},
        {"[endpoints]\nlogin_host = x:0\n", "must be a host"},
        {"[endpoints]\nlogin_host = x:99999\n", "must be a host"},
        {"[endpoints]\nlogin_host =\n", "must be a host"},
        {"[endpoints]\nlogin_host = a b\n", "must be a host"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("bad.ini", c.contents);
        EndpointSettings settings = default_endpoints();
        std::string error;
        EXPECT_FALSE(load_endpoint_file(path, settings, error)) << c.contents;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(settings.login_host, "login.wx.qq.com") << c.contents;
    }
    EndpointSettings settings;
    std::string error;
    EXPECT_FALSE(load_endpoint_file(dir.file("absent.ini"), settings, error));
    EXPECT_NE(error.find("absent.ini"), std::string::npos);
}

TEST(EndpointSettings, OptionWinsOverTheEnvironment) {
    setenv("QINGHE_ENDPOINTS", "/from/env.ini", 1);
    EXPECT_EQ(endpoint_file_choice(std::string("/from/option.ini")), "/from/option.ini");
    EXPECT_EQ(endpoint_file_choice(std::nullopt), "/from/env.ini");
    setenv("QINGHE_ENDPOINTS", "", 1);
    EXPECT_EQ(endpoint_file_choice(std::nullopt), std::nullopt);
    unsetenv("QINGHE_ENDPOINTS");
    EXPECT_EQ(endpoint_file_choice(std::nullopt), std::nullopt);
}

TEST(EndpointSettings, MissingCaBundleIsAnError) {
    test::TempDir dir;
    const std::string path = dir.write("e.ini", "[endpoints]\nca_file = nowhere.pem\n");
    EndpointSettings settings;
    std::string error;
    EXPECT_FALSE(configure_endpoints(path, settings, error));
    EXPECT_NE(error.find("nowhere.pem"), std::string::npos) << error;
}

} // namespace
} // namespace qinghe
