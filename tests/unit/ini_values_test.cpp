/*
 * Checks the helpers that read one setting from a parsed IniFile into a caller's variable as a
 * host, a path or GBK text. Each returns true and leaves the variable alone when the key is
 * absent. On a bad value it returns false, keeps the old value and reports the settings path, the
 * line and the key.
 */
#include "util/codec.h"
#include "util/ini_values.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace qinghe {
namespace {

// On a parse failure the error is recorded without stopping the test, and the file is rebuilt from
// no contents so that the tests' own checks report what differs.
IniFile parse(const std::string& contents, const std::string& path = "/conf/shop/settings.ini") {
    std::string error;
    std::optional<IniFile> file = IniFile::parse(contents, path, error);
    if (!file) {
        ADD_FAILURE() << error;
        file = IniFile::parse("", path, error);
    }
    return std::move(*file);
}

TEST(IniValues, HostValuesAreCheckedAndKept) {
    IniFile file = parse("[s]\ngood = 127.0.0.1:4431 ; local\nbad = \xE2\x80\xAE"
                         "evil:99999\n"
                         "empty =\n");
    std::string host = "before";
    std::string error;
    EXPECT_TRUE(read_host_value(file, "s", "absent", host, error));
    EXPECT_EQ(host, "before");
    EXPECT_TRUE(read_host_value(file, "s", "good", host, error)) << error;
    EXPECT_EQ(host, "127.0.0.1:4431");

    host = "before";
    EXPECT_FALSE(read_host_value(file, "s", "bad", host, error));
    EXPECT_EQ(host, "before");
    EXPECT_EQ(error, "/conf/shop/settings.ini:3: bad must be a host with an optional :port, found "
                     "\"\\u202Eevil:99999\" (a host holds only ASCII letters, digits, hyphens "
                     "and dots)");

    EXPECT_FALSE(read_host_value(file, "s", "empty", host, error));
    EXPECT_NE(error.find(":4: empty must be a host"), std::string::npos) << error;
    // All three keys were read, the failed reads included, so each counts as claimed.
    EXPECT_TRUE(file.all_claimed(error)) << error;
}

// Relative values are joined to the settings file's folder without normalizing, so "../ca.pem"
// keeps its dots; absolute and empty values pass through unchanged.
TEST(IniValues, PathsAreTakenFromTheSettingsFilesFolder) {
    struct Case {
        const char* settings_path;
        const char* value;
        const char* expected;
    } cases[] = {
        {"/conf/shop/settings.ini", "ca.pem", "/conf/shop/ca.pem"},
        {"/conf/shop/settings.ini", "certs/ca.pem", "/conf/shop/certs/ca.pem"},
        {"/conf/shop/settings.ini", "../ca.pem", "/conf/shop/../ca.pem"},
        {"/conf/shop/settings.ini", "/etc/ssl/ca.pem", "/etc/ssl/ca.pem"},
        {"/conf/shop/settings.ini", "", ""},
    };
    for (const auto& c : cases) {
        IniFile file = parse(std::string("[s]\nfile = ") + c.value + "\n", c.settings_path);
        std::string path = "before";
        std::string error;
        EXPECT_TRUE(read_path_value(file, "s", "file", path, error)) << error;
        EXPECT_EQ(path, c.expected) << c.value;
    }
    // A settings file named by a relative path: the result no longer depends on the working
    // folder.
    IniFile relative = parse("[s]\nfile = ca.pem\n", "conf/settings.ini");
    std::string path;
    std::string error;
    EXPECT_TRUE(read_path_value(relative, "s", "file", path, error));
    EXPECT_EQ(path, (std::filesystem::current_path() / "conf/ca.pem").string());
    path = "kept";
    EXPECT_TRUE(read_path_value(relative, "s", "absent", path, error));
    EXPECT_EQ(path, "kept");
}

TEST(IniValues, TextValuesBecomeGbkOrAreRefused) {
    // utf8_bytes gives the UTF-8 bytes a settings file holds, while plain literals in this file
    // are GBK, the form read_text_value returns.
    const std::string chinese(utf8_bytes(u8"青禾小店"));
    const std::string emoji(utf8_bytes(u8"店😀"));
    IniFile file = parse("[s]\nname = " + chinese + "\nsmile = " + emoji + "\n");
    Text text = "before";
    std::string error;
    EXPECT_TRUE(read_text_value(file, "s", "absent", text, error));
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(read_text_value(file, "s", "name", text, error)) << error;
    EXPECT_EQ(text, "青禾小店"); // a GBK literal
    // The emoji has no GBK form, so text keeps its previous value.
    EXPECT_FALSE(read_text_value(file, "s", "smile", text, error));
    EXPECT_EQ(text, "青禾小店");
    EXPECT_NE(error.find(":3: smile holds characters that GBK cannot hold"), std::string::npos)
        << error;
}

} // namespace
} // namespace qinghe
