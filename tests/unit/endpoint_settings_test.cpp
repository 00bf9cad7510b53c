/*
 * Tests the endpoint settings: the built-in defaults, and load_endpoint_file reading an INI file
 * with [endpoints], [speech] and [statistics] sections over settings the caller passes in. Every
 * value is validated, and a refusal is a one-line error prefixed with the path and line number.
 * Other parts cover ca_file resolution and certificate checks, key claiming on IniFile, and
 * choosing the file from an option or the environment. A load replaces only the keys the file
 * names. On any error the tests expect the settings left as they were. Errors must be short,
 * single-line and free of terminal escape bytes, and must never echo a refused password.
 */
#include "http/endpoint_settings.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "util/ini_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace qinghe {
namespace {

// Characters (not bytes) of a UTF-8 text.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // A UTF-8 continuation byte has the top bits 10, so only lead bytes and ASCII bytes are
        // counted; a three-byte character therefore counts as 1.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// What every refusal must look like: one line, short, nothing a terminal would act on.
void expect_safe_error(const std::string& error, const std::string& context) {
    EXPECT_FALSE(error.empty()) << context;
    // Rejects line breaks and ESC, the byte that begins terminal escape sequences.
    EXPECT_EQ(error.find_first_of("\n\r\x1B"), std::string::npos) << context << ": " << error;
    // The million-byte rows below pass this only because the loader clips the quoted text; the
    // substr keeps the failure message itself bounded too.
    EXPECT_LE(characters(error), 300u) << context << ": " << error.substr(0, 400);
}

// Pins every built-in value; the statistics account pinned here is also what the host-only file
// later must keep.
TEST(EndpointSettings, DefaultsAreTheRealHosts) {
    const EndpointSettings settings = default_endpoints();
    EXPECT_EQ(settings.primary_web_host, "wx.qq.com");
    EXPECT_EQ(settings.login_host, "login.wx.qq.com");
    EXPECT_EQ(settings.qr_host, "login.weixin.qq.com");
    EXPECT_EQ(settings.primary_push_host, "webpush.wx.qq.com");
    EXPECT_EQ(settings.secondary_push_host, "webpush.wx2.qq.com");
    EXPECT_EQ(settings.secondary_web_host, "wx2.qq.com");
    EXPECT_EQ(settings.tts_token_host, "aip.baidubce.com");
    EXPECT_EQ(settings.tts_host, "tsn.baidu.com");
    EXPECT_EQ(settings.bulletin_host, "rj.qinghesoft.cn");
    EXPECT_EQ(settings.tts_api_key, "Qx7mTf2KpL9wRb4NcY6hVd3s");
    EXPECT_EQ(settings.tts_secret_key, "Hn5Zq8Lm2Wv7Tk3Rb9Yc4Jx6Pd1Fs0Ga");
    EXPECT_EQ(settings.stats_host, "127.0.0.1:3306");
    EXPECT_EQ(settings.stats_user, "qinghe");
    EXPECT_EQ(settings.stats_password, "qmbt40826");
    EXPECT_EQ(settings.stats_database, "qinghe_stats");
    EXPECT_EQ(settings.ca_file, "");
}

// Writes each default into a file and loads it, proving that every built-in value passes the same
// validation a value from a file gets.
TEST(EndpointSettings, DefaultsAreValidSettings) {
    const EndpointSettings defaults = default_endpoints();
    test::TempDir dir;
    const std::string path = dir.write(
        "real.ini",
        "[endpoints]\nprimary_web_host = " + defaults.primary_web_host +
            "\nlogin_host = " + defaults.login_host + "\nqr_host = " + defaults.qr_host +
            "\nprimary_push_host = " + defaults.primary_push_host + "\nsecondary_push_host = " +
            defaults.secondary_push_host + "\nsecondary_web_host = " + defaults.secondary_web_host +
            "\ntts_token_host = " + defaults.tts_token_host + "\ntts_host = " + defaults.tts_host +
            "\nbulletin_host = " + defaults.bulletin_host + "\nstats_host = " +
            defaults.stats_host + "\n[speech]\napi_key = " + defaults.tts_api_key +
            "\nsecret_key = " + defaults.tts_secret_key + "\n[statistics]\nuser = " +
            defaults.stats_user + "\npassword = " + defaults.stats_password +
            "\ndatabase = " + defaults.stats_database + "\n");
    EndpointSettings settings;
    std::string error;
    EXPECT_TRUE(load_endpoint_file(path, settings, error)) << error;
    EXPECT_EQ(settings.secondary_web_host, defaults.secondary_web_host);
    EXPECT_EQ(settings.tts_secret_key, defaults.tts_secret_key);
    EXPECT_EQ(settings.bulletin_host, defaults.bulletin_host);
    EXPECT_EQ(settings.stats_password, defaults.stats_password);
}

TEST(EndpointSettings, StatisticsServerAndAccountComeFromTheirKeys) {
    test::TempDir dir;
    const std::string path = dir.write("endpoints.ini", "[endpoints]\n"
                                                        "stats_host = 127.0.0.1:33306\n"
                                                        "[statistics]\n"
                                                        "user = shop_counter\n"
                                                        "password = p@ss;w0rd\"x\n"
                                                        "database = counts$1\n");
    // Starting from the defaults lets the test see which keys the file left untouched.
    EndpointSettings settings = default_endpoints();
    std::string error;
    ASSERT_TRUE(load_endpoint_file(path, settings, error)) << error;
    EXPECT_EQ(settings.stats_host, "127.0.0.1:33306");
    EXPECT_EQ(settings.stats_user, "shop_counter");
    // ";" starts a comment only after a space.
    EXPECT_EQ(settings.stats_password, "p@ss;w0rd\"x");
    EXPECT_EQ(settings.stats_database, "counts$1");

    // A file naming only the host keeps the build's account.
    const std::string host_only = dir.write("host.ini", "[endpoints]\nstats_host = db.example\n");
    // Reset first, because the previous load replaced the account fields and would otherwise hide
    // whether a host-only file keeps them.
    settings = default_endpoints();
    ASSERT_TRUE(load_endpoint_file(host_only, settings, error)) << error;
    EXPECT_EQ(settings.stats_host, "db.example");
    EXPECT_EQ(settings.stats_user, "qinghe");
    EXPECT_EQ(settings.stats_password, "qmbt40826");

    // A refused password is never repeated in the error, not even in part.
    const std::string spaced = dir.write("spaced.ini", "[statistics]\npassword = qmbt 40826\n");
    EXPECT_FALSE(load_endpoint_file(spaced, settings, error));
    EXPECT_NE(error.find(":2: password must be"), std::string::npos) << error;
    EXPECT_EQ(error.find("qmbt"), std::string::npos) << error;
    EXPECT_EQ(error.find("40826"), std::string::npos) << error;
}

// The file mixes line ends, comment styles, a blank line, spacing around '=', a bracketed IPv6
// host with a port and a relative ca_file, and every one of them must be accepted.
TEST(EndpointSettings, FileReplacesTheKeysItNames) {
    test::TempDir dir;
    dir.write("ca.pem", test::read_data("test-authority.pem"));
    const std::string path = dir.write("endpoints.ini", "\xEF\xBB\xBF; written by the simulator\n"
                                                        "[endpoints]\r\n"
                                                        "primary_web_host = 127.0.0.1:4431\n"
                                                        "login_host=localhost:4432 ; local\n"
                                                        "secondary_web_host = [::1]:4436\n"
                                                        "# a comment\n"
                                                        "\n"
                                                        "ca_file = ca.pem\n"
                                                        "tts_host = 127.0.0.1:4440\n"
                                                        "bulletin_host = 127.0.0.1:4441\n"
                                                        "[speech]\n"
                                                        "secret_key = S3cret\n");
    EndpointSettings settings = default_endpoints();
    std::string error;
    ASSERT_TRUE(load_endpoint_file(path, settings, error)) << error;
    EXPECT_EQ(settings.tts_host, "127.0.0.1:4440");
    EXPECT_EQ(settings.bulletin_host, "127.0.0.1:4441");
    // A key that is not named keeps its built-in value, even inside a section the file does name:
    // [speech] sets only secret_key, so api_key stays.
    EXPECT_EQ(settings.tts_token_host, "aip.baidubce.com");
    EXPECT_EQ(settings.tts_secret_key, "S3cret");
    EXPECT_EQ(settings.tts_api_key, "Qx7mTf2KpL9wRb4NcY6hVd3s");
    EXPECT_EQ(settings.primary_web_host, "127.0.0.1:4431");
    EXPECT_EQ(settings.login_host, "localhost:4432");
    EXPECT_EQ(settings.secondary_web_host, "[::1]:4436");
    EXPECT_EQ(settings.qr_host, "login.weixin.qq.com"); // not named: the build's value stays
    EXPECT_EQ(settings.ca_file, dir.file("ca.pem"));    // relative to the file's folder
}

TEST(EndpointSettings, BadFilesAreOneLineErrorsAndChangeNothing) {
    // Rows cover, among others: section names are case-sensitive, so [Endpoints] is refused. Port
    // 0, port 99999, a scheme, an underscore, a trailing dot and a bare IPv6 address are all
    // refused. A name over 253 characters or a label over 63 is refused. A huge value is quoted as
    // 60 characters then "...". A line holding escape bytes is quoted with them written out as \x
    // escapes. Speech keys allow 1 to 128 ASCII letters and digits, and statistics keys have their
    // own length and character limits.
    struct Case {
        std::string contents;
        // Most parts begin with ":line:", so the reported line number is checked as well.
        std::string error_part;
    } cases[] = {
        {"[endpoints]\nprimary_web_hots = a\n",
         ":2: unknown key \"primary_web_hots\" in [endpoints]"},
        {"[servers]\nlogin_host = a\n", ":1: unknown section [servers]"},
        {"[endpoints]\n[Endpoints]\nlogin_host = a\n", ":2: unknown section [Endpoints]"},
        {"login_host = a\n", ":1: the key \"login_host\" comes before any [section]"},
        {"[endpoints]\nlogin_host\n", ":2: expected key = value"},
        {"[endpoints]\nlogin_host = a\nlogin_host = b\n",
         ":3: the key \"login_host\" in [endpoints] is set again"},
        {"[endpoints]\nlogin_host = https://x/\n", ":2: login_host must be a host"},
        {"[endpoints]\nlogin_host = x:0\n", "must be a host"},
        {"[endpoints]\nbulletin_host = http://rj.qinghesoft.cn/\n",
         ":2: bulletin_host must be a host"},
        {"[endpoints]\nlogin_host = x:99999\n", "must be a host"},
        {"[endpoints]\nlogin_host =\n", "must be a host"},
        {"[endpoints]\nlogin_host = ; nothing\n", "must be a host"},
        {"[endpoints]\nlogin_host = a b\n", "must be a host"},
        {"[endpoints]\nlogin_host = under_score.com\n", "must be a host"},
        {"[endpoints]\nlogin_host = wx.qq.com.\n", "must be a host"},
        {"[endpoints]\nlogin_host = ::1\n", "must be a host"},
        {"[endpoints]\nlogin_host = 300.1.1.1\n", "not a valid IPv4 address"},
        {"[endpoints]\nlogin_host = " + std::string(254, 'a') + "\n", "longer than 253"},
        {"[endpoints]\nlogin_host = " + std::string(64, 'a') + ".com\n", "longer than 63"},
        {"[endpoints]\nlogin_host = " + std::string(1000000, 'a') + "\n",
         ":2: login_host must be a host with an optional :port, found \"" + std::string(60, 'a') +
             "...\" (the host is longer than 253 characters)"},
        {"[endpoints]\nlogin_host = wx.qq.com\xE3\x80\x80\n", "found \"wx.qq.com\\u3000\""},
        {"[endpoints]\nlogin_host = \xE2\x80\xAEmoc.qq.xw\n", "found \"\\u202Emoc.qq.xw\""},
        {"[endpoints]\nlogin_host = \xC7\xE0\xBA\xCC\n", ":2: the line is not UTF-8 text"},
        {"[endpoints]\n\nqr_host = \x1B]0;pwned\x07\x1B[2J:80\n",
         ":3: the line holds a control character: \"qr_host = \\x1B]0;pwned\\x07\\x1B[2J:80\""},
        {"[endpoints]\nlogin_host = \x1B[31m" + std::string(1000000, 'x') + "\n",
         "control character: \"login_host = \\x1B[31m" + std::string(39, 'x') + "...\""},
        {"[endpoints]\n" + std::string(1000000, 'k') + "\n",
         ":2: expected key = value, found \"kkk"},
        {"[endpoints]\ntts_host = http://tsn.baidu.com\n", ":2: tts_host must be a host"},
        {"[endpoints]\ntts_token_host =\n", ":2: tts_token_host must be a host"},
        {"[speech]\napi_key = Qx7m-Tf2K\n",
         ":2: api_key must be 1 to 128 ASCII letters and digits, found \"Qx7m-Tf2K\""},
        {"[speech]\nsecret_key =\n", ":2: secret_key must be 1 to 128 ASCII letters"},
        {"[speech]\nsecret_key = a&tok=b\n", ":2: secret_key must be 1 to 128"},
        {"[speech]\napi_key = \xE5\xAF\x86\xE9\x92\xA5\n", "found \"\xE5\xAF\x86\xE9\x92\xA5\""},
        {"[speech]\napi_key = " + std::string(129, 'k') + "\n", ":2: api_key must be 1 to 128"},
        {"[speech]\nvoice = 3\n", ":2: unknown key \"voice\" in [speech]"},
        {"[endpoints]\nstats_host = mysql://db\n", ":2: stats_host must be a host"},
        {"[endpoints]\nstats_host = db:0\n", ":2: stats_host must be a host"},
        {"[statistics]\nuser =\n", ":2: user must be 1 to 80 printable ASCII characters"},
        {"[statistics]\nuser = shop owner\n", "found \"shop owner\""},
        {"[statistics]\ndatabase = \xE6\x95\xB0\xE6\x8D\xAE\n", ":2: database must be 1 to 64"},
        {"[statistics]\ndatabase = " + std::string(65, 'd') + "\n", ":2: database must be 1 to 64"},
        {"[statistics]\npassword = qmbt\xE5\xAF\x86\n", ":2: password must be 1 to 128"},
        {"[statistics]\nport = 3306\n", ":2: unknown key \"port\" in [statistics]"},
    };
    // One folder is used for every row; bad.ini is overwritten each time.
    test::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("bad.ini", c.contents);
        // Clipped to 60 bytes so that failures on the million-byte rows stay readable.
        const std::string context = c.contents.substr(0, 60);
        EndpointSettings settings = default_endpoints();
        std::string error;
        EXPECT_FALSE(load_endpoint_file(path, settings, error)) << context;
        // rfind with position 0 is a starts-with test: the error must begin with the file's path
        // and a colon.
        EXPECT_EQ(error.rfind(path + ":", 0), 0u) << error.substr(0, 400);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error.substr(0, 400);
        expect_safe_error(error, context);
        EXPECT_EQ(settings.login_host, "login.wx.qq.com") << context;
        EXPECT_EQ(settings.qr_host, "login.weixin.qq.com") << context;
    }
    EndpointSettings settings;
    std::string error;
    // A missing file gives its own message with the path, outside the line-numbered form.
    EXPECT_FALSE(load_endpoint_file(dir.file("absent.ini"), settings, error));
    EXPECT_NE(error.find("cannot read the settings file " + dir.file("absent.ini")),
              std::string::npos)
        << error;
}

// ca_file is resolved against the settings file's folder and must name a readable regular file
// holding at least one parsable PEM certificate.
TEST(EndpointSettings, CaFileMustHoldACertificate) {
    test::TempDir dir;
    const std::string authority = test::read_data("test-authority.pem");
    dir.write("ca.pem", authority);
    std::string body = authority;
    body.replace(body.find("MII"), 3, "AAA"); // no longer DER that parses
    std::string key_label = authority;        // the same block under another label
    // Searches again from the start each time and stops when no label is left; this ends because
    // the replacement text does not contain the searched word.
    for (auto at = key_label.find("CERTIFICATE"); at != std::string::npos;
         at = key_label.find("CERTIFICATE")) {
        key_label.replace(at, 11, "PRIVATE KEY");
    }
    dir.write("empty.pem", "");
    dir.write("text.pem", "not a certificate\n");
    dir.write("corrupt.pem", body);
    // Cutting in the middle drops the end of the block, so no complete certificate remains.
    dir.write("half.pem", authority.substr(0, authority.size() / 2));
    dir.write("key.pem", key_label);
    // Accepted, so the check looks for a certificate block rather than requiring one at the file's
    // start.
    dir.write("comment-first.pem", "# the shop's own authority\n" + authority);
    std::filesystem::create_directory(dir.file("folder.pem"));
    struct Case {
        std::string ca_file;
        const char* error_part; // empty: accepted
    } cases[] = {
        {"ca.pem", ""},
        {dir.file("ca.pem"), ""},
        {"comment-first.pem", ""},
        {"nowhere.pem", "does not exist"},
        {"empty.pem", "holds no PEM certificate"},
        {"text.pem", "holds no PEM certificate"},
        {"corrupt.pem", "holds no PEM certificate"},
        {"half.pem", "holds no PEM certificate"},
        {"key.pem", "holds no PEM certificate"},
        {"folder.pem", "is a folder"},
        {"/dev/null", "not a regular file"},
        {"", ""}, // none
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(
            "e.ini", "[endpoints]\nlogin_host = localhost\nca_file = " + c.ca_file + "\n");
        EndpointSettings settings = default_endpoints();
        std::string error;
        const bool loaded = load_endpoint_file(path, settings, error);
        // An empty C string in error_part means the load must succeed.
        EXPECT_EQ(loaded, *c.error_part == '\0') << c.ca_file << ": " << error;
        if (!loaded) {
            EXPECT_EQ(error.rfind(path + ":3: ca_file ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
            expect_safe_error(error, c.ca_file);
            EXPECT_EQ(settings.login_host, "login.wx.qq.com") << c.ca_file;
        } else {
            // A relative name and the absolute dir.file("ca.pem") both resolve to dir.file of the
            // base name, since the settings file is in dir itself.
            EXPECT_EQ(settings.ca_file, c.ca_file.empty()
                                            ? ""
                                            : dir.file(c.ca_file.substr(c.ca_file.rfind('/') + 1)));
        }
    }
}

// read_endpoint_settings takes only the web client's keys from a shared IniFile; all_claimed then
// fails on the first key that no reader has claimed.
TEST(EndpointSettings, OtherReadersTakeTheirOwnKeys) {
    test::TempDir dir;
    const std::string path = dir.write("settings.ini", "[endpoints]\n"
                                                       "login_host = 127.0.0.1:4432\n"
                                                       "statistics_host = 127.0.0.1:3306\n"
                                                       "[speech]\n"
                                                       "api_key = k\n"
                                                       "volume = 5\n");
    std::string error;
    std::optional<IniFile> file = IniFile::load(path, error);
    ASSERT_TRUE(file) << error;
    EndpointSettings settings = default_endpoints();
    ASSERT_TRUE(read_endpoint_settings(*file, settings, error)) << error;
    EXPECT_EQ(settings.login_host, "127.0.0.1:4432");
    // The keys the web client does not own are still open until their readers take them.
    EXPECT_FALSE(file->all_claimed(error));
    EXPECT_EQ(error, path + ":3: unknown key \"statistics_host\" in [endpoints]");
    file->claim("endpoints", "statistics_host");
    file->claim("speech", "volume");
    // Once the other readers' two keys are claimed, nothing is left open.
    EXPECT_TRUE(file->all_claimed(error)) << error;
    // Read alone, the same file is refused: nobody else is there to take those keys.
    EXPECT_FALSE(load_endpoint_file(path, settings, error));
}

// The example block of README.md under "Servers and endpoint settings".
std::string readme_example() {
    std::ifstream in(QINGHE_README_PATH, std::ios::binary);
    std::string line;
    bool in_part = false;
    bool in_block = false;
    std::string block;
    while (std::getline(in, line)) {
        // Once inside the wanted part, any next second-level heading ends the search.
        if (line.rfind("## ", 0) == 0) {
            if (in_part) {
                break;
            }
            in_part = line == "## Servers and endpoint settings";
        } else if (in_part && line.rfind("```", 0) == 0) {
            if (in_block) {
                return block;
            }
            // The opening fence line, with any language tag on it, only starts collecting and is
            // not kept.
            in_block = true;
        } else if (in_block) {
            block += line + "\n";
        }
    }
    return {};
}

TEST(EndpointSettings, TheReadmeExampleLoads) {
    const std::string example = readme_example();
    ASSERT_NE(example.find("[endpoints]"), std::string::npos) << "no example found in README.md";
    test::TempDir dir;
    // The example's ca_file is expected to resolve to ca.pem beside the settings file, so that
    // file must exist for the certificate check to pass.
    dir.write("ca.pem", test::read_data("test-authority.pem"));
    const std::string path = dir.write("endpoints.ini", example);
    EndpointSettings settings = default_endpoints();
    std::string error;
    ASSERT_TRUE(load_endpoint_file(path, settings, error)) << error;
    // Every key of the example took effect.
    const EndpointSettings defaults = default_endpoints();
    // Each host must differ from its default, so every such key in the example is both present and
    // actually applied.
    EXPECT_NE(settings.primary_web_host, defaults.primary_web_host);
    EXPECT_NE(settings.login_host, defaults.login_host);
    EXPECT_NE(settings.qr_host, defaults.qr_host);
    EXPECT_NE(settings.primary_push_host, defaults.primary_push_host);
    EXPECT_NE(settings.secondary_push_host, defaults.secondary_push_host);
    EXPECT_NE(settings.secondary_web_host, defaults.secondary_web_host);
    EXPECT_EQ(settings.ca_file, dir.file("ca.pem"));
}

TEST(EndpointSettings, OptionWinsOverTheEnvironment) {
    // Changes the environment of the whole process; the test ends with the variable unset so later
    // tests see no value.
    setenv("QINGHE_ENDPOINTS", "/from/env.ini", 1);
    EXPECT_EQ(endpoint_file_choice(std::string("/from/option.ini")), "/from/option.ini");
    EXPECT_EQ(endpoint_file_choice(std::nullopt), "/from/env.ini");
    // An empty value counts the same as no variable at all.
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
    // configure_endpoints passes the certificate refusal on, and the error still names the file.
    EXPECT_FALSE(configure_endpoints(path, settings, error));
    EXPECT_NE(error.find("nowhere.pem"), std::string::npos) << error;
}

} // namespace
} // namespace qinghe
