/*
 * Tests reading the bulletin file: its keys, how parse_bulletin takes each quoted value out of the
 * raw bytes, and the verdict bulletin_verdict draws from the version value. values_of reduces a
 * Bulletin to a map of its non-empty values, so whole results compare in one check. The cases fix
 * the matching rules: exact case, no blanks around "=", the first occurrence wins, a value needs
 * its closing quote, and the text ends at the first zero byte. The last test runs the same parser
 * over the file in the server kit.
 */
#include "shell/bulletin.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace qinghe {
namespace {

// Copies the text's bytes as they are, with no conversion; the UTF-8 case depends on this.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Every value of a bulletin by key name, for comparing whole bulletins in one go.
std::map<std::string, Text> values_of(Bulletin bulletin) {
    std::map<std::string, Text> values;
    for (const BulletinKey& key : bulletin_keys()) {
        // Empty values are left out, so an absent key and a key given as "" compare equal.
        if (!key.value(bulletin).empty()) {
            values[std::string(key.name)] = key.value(bulletin);
        }
    }
    return values;
}

TEST(Bulletin, KeysAreReadInTheFilesOrder) {
    std::vector<std::string> names;
    for (const BulletinKey& key : bulletin_keys()) {
        names.emplace_back(key.name);
    }
    // The expected order is the order in which bulletin_keys returns the keys.
    EXPECT_EQ(names,
              (std::vector<std::string>{"GW", "FCZJC", "GMDZ", "WXJKBB", "DYZH", "WXJK1", "WXJK2",
                                        "WXJKWZGG1", "WXJKWZGG2", "WXJKWZGG3", "WXJKWZGGLJ1",
                                        "WXJKWZGGLJ2", "WXJKWZGGLJ3", "WXJKTPGGLJ1", "WXJKTPGGLJ2",
                                        "WXJKTPGGLJ3", "WXJKTPGG1", "WXJKTPGG2", "WXJKTPGG3"}));
}

// From the cases, an empty text gives maintenance, and a WXJKBB value of exactly "2.0" gives
// current. Any other version value, such as "2.00", " 2.0" or "", and no version at all, give
// update_offered. A key matches only as KEY=" in that exact case, and its first occurrence counts
// even inside a comment line.
TEST(Bulletin, ValuesAndVerdictOfEachFile) {
    struct Case {
        const char* name;
        std::string file;
        std::map<std::string, Text> values;
        BulletinVerdict verdict;
    } cases[] = {
        {"only the version", "WXJKBB=\"2.0\"", {{"WXJKBB", "2.0"}}, BulletinVerdict::current},
        {"every key on its own line",
         "GW=\"http://www.qinghesoft.cn\"\r\nFCZJC=\"1\"\r\nGMDZ=\"http://shop/\"\r\n"
         "WXJKBB=\"2.0\"\r\nDYZH=\"qinghe_kf\"\r\nWXJK1=\"http://dl/1.zip\"\r\n"
         "WXJK2=\"https://dl/2.zip\"\r\nWXJKWZGG1=\"青禾收款音箱\"\r\nWXJKWZGG2=\"b\"\r\n"
         "WXJKWZGG3=\"c\"\r\nWXJKWZGGLJ1=\"http://t/1\"\r\nWXJKWZGGLJ2=\"http://t/2\"\r\n"
         "WXJKWZGGLJ3=\"http://t/3\"\r\nWXJKTPGGLJ1=\"http://p/1\"\r\n"
         "WXJKTPGGLJ2=\"http://p/2\"\r\nWXJKTPGGLJ3=\"http://p/3\"\r\n"
         "WXJKTPGG1=\"http://p/1.jpg\"\r\nWXJKTPGG2=\"http://p/2.jpg\"\r\n"
         "WXJKTPGG3=\"http://p/3.jpg\"\r\n",
         {{"GW", "http://www.qinghesoft.cn"},
          {"FCZJC", "1"},
          {"GMDZ", "http://shop/"},
          {"WXJKBB", "2.0"},
          {"DYZH", "qinghe_kf"},
          {"WXJK1", "http://dl/1.zip"},
          {"WXJK2", "https://dl/2.zip"},
          {"WXJKWZGG1", "青禾收款音箱"},
          {"WXJKWZGG2", "b"},
          {"WXJKWZGG3", "c"},
          {"WXJKWZGGLJ1", "http://t/1"},
          {"WXJKWZGGLJ2", "http://t/2"},
          {"WXJKWZGGLJ3", "http://t/3"},
          {"WXJKTPGGLJ1", "http://p/1"},
          {"WXJKTPGGLJ2", "http://p/2"},
          {"WXJKTPGGLJ3", "http://p/3"},
          {"WXJKTPGG1", "http://p/1.jpg"},
          {"WXJKTPGG2", "http://p/2.jpg"},
          {"WXJKTPGG3", "http://p/3.jpg"}},
         BulletinVerdict::current},
        {"order and text between do not matter",
         "notes WXJKWZGG2=\"x\" more WXJKBB=\"2.0\"",
         {{"WXJKWZGG2", "x"}, {"WXJKBB", "2.0"}},
         BulletinVerdict::current},
        {"two adjacent quotes",
         "WXJKWZGG1=\"\"\nWXJKBB=\"2.0\"",
         {{"WXJKBB", "2.0"}},
         BulletinVerdict::current},
        {"no closing quote",
         "WXJKBB=\"2.0\"\nGW=\"http://www.qinghesoft.cn",
         {{"WXJKBB", "2.0"}},
         BulletinVerdict::current},
        {"the first of two entries wins",
         "WXJKBB=\"1.9\"\nWXJKBB=\"2.0\"",
         {{"WXJKBB", "1.9"}},
         BulletinVerdict::update_offered},
        {"the first wins even in a comment",
         "; was WXJKBB=\"2.0\"\nWXJKBB=\"2.1\"",
         {{"WXJKBB", "2.0"}},
         BulletinVerdict::current},
        // WXJK1=" is not inside WXJKWZGG1=" nor WXJKWZGGLJ1=", nor WXJKTPGG1=" inside
        // WXJKTPGGLJ1=".
        {"a key is not found inside a longer key",
         "WXJKWZGG1=\"a\"\nWXJKWZGGLJ1=\"http://t/1\"\nWXJKTPGGLJ1=\"http://p/1\"\nWXJKBB=\"2.0\"",
         {{"WXJKWZGG1", "a"},
          {"WXJKWZGGLJ1", "http://t/1"},
          {"WXJKTPGGLJ1", "http://p/1"},
          {"WXJKBB", "2.0"}},
         BulletinVerdict::current},
        {"keys are case-sensitive",
         "wxjkbb=\"2.0\"\nDyzh=\"x\"",
         {},
         BulletinVerdict::update_offered},
        {"no blanks around the equals sign",
         "WXJKBB = \"2.0\"",
         {},
         BulletinVerdict::update_offered},
        {"no version key",
         "DYZH=\"qinghe_kf\"",
         {{"DYZH", "qinghe_kf"}},
         BulletinVerdict::update_offered},
        {"version 2.00", "WXJKBB=\"2.00\"", {{"WXJKBB", "2.00"}}, BulletinVerdict::update_offered},
        {"version 2.1", "WXJKBB=\"2.1\"", {{"WXJKBB", "2.1"}}, BulletinVerdict::update_offered},
        {"version 1.9", "WXJKBB=\"1.9\"", {{"WXJKBB", "1.9"}}, BulletinVerdict::update_offered},
        {"empty version", "WXJKBB=\"\"", {}, BulletinVerdict::update_offered},
        {"version with a blank",
         "WXJKBB=\" 2.0\"",
         {{"WXJKBB", " 2.0"}},
         BulletinVerdict::update_offered},
        {"empty file", "", {}, BulletinVerdict::maintenance},
        {"a file that starts with a zero byte",
         std::string("\0WXJKBB=\"2.0\"", 13),
         {},
         BulletinVerdict::maintenance},
        {"the text ends at a zero byte",
         std::string("WXJKBB=\"2.0\"\0DYZH=\"x\"", 22),
         {{"WXJKBB", "2.0"}},
         BulletinVerdict::current},
        // UTF-8 is not converted: the caption keeps the UTF-8 bytes of 青禾 as they are.
        {"a UTF-8 file is read byte for byte",
         "WXJKBB=\"2.0\"\nWXJKWZGG1=\"\xE9\x9D\x92\xE7\xA6\xBE\"",
         {{"WXJKBB", "2.0"}, {"WXJKWZGG1", "\xE9\x9D\x92\xE7\xA6\xBE"}},
         BulletinVerdict::current},
    };
    // Each case is parsed, its values and verdict are compared, and bulletin.text must be the
    // input cut at its first zero byte; with no zero byte, find gives npos and substr keeps the
    // whole input.
    for (const Case& c : cases) {
        const Bulletin bulletin = parse_bulletin(bytes_of(c.file));
        EXPECT_EQ(values_of(bulletin), c.values) << c.name;
        EXPECT_EQ(bulletin_verdict(bulletin), c.verdict) << c.name;
        EXPECT_EQ(bulletin.text, c.file.substr(0, c.file.find('\0'))) << c.name;
    }
}

TEST(Bulletin, AddressesOnTheBulletinHost) {
    EndpointSettings endpoints;
    endpoints.bulletin_host = "127.0.0.1:8080";
    // Both the bulletin and the picture are fetched over plain http from the configured host and
    // port, under fixed file names.
    EXPECT_EQ(bulletin_url(endpoints), "http://127.0.0.1:8080/RJconfig.txt");
    EXPECT_EQ(official_picture_url(endpoints), "http://127.0.0.1:8080/weixin.jpg");
}

TEST(Bulletin, TheServerKitsFileWritesEveryKeyAndTheCurrentVersion) {
    // QINGHE_SERVER_KIT_DIR is a string literal joined to the relative path at compile time;
    // binary mode keeps the file's bytes as stored.
    std::ifstream in(QINGHE_SERVER_KIT_DIR "/bulletin/RJconfig.txt", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::ostringstream file;
    file << in.rdbuf();
    Bulletin bulletin = parse_bulletin(bytes_of(file.str()));
    for (const BulletinKey& key : bulletin_keys()) {
        // Every key must appear with its opening quote in the shipped file.
        EXPECT_TRUE(contains(bulletin.text, std::string(key.name) + "=\"")) << key.name;
    }
    // The shipped file must carry the version the program counts as current.
    EXPECT_EQ(bulletin_verdict(bulletin), BulletinVerdict::current);
    // Only the first four bytes are compared, which hold the two double-byte characters in GBK.
    EXPECT_EQ(bulletin.wxjkwzgg[0].substr(0, 4), "青禾"); // GBK, as the program reads it
    EXPECT_EQ(bulletin.dyzh, "qinghe_kf");
    // The third advertisements have no link: a click on them shows the support window.
    EXPECT_EQ(bulletin.wxjkwzgglj[2], "");
    EXPECT_EQ(bulletin.wxjktpgg[2], "http://rj.qinghesoft.cn/ad3.jpg");
}

} // namespace
} // namespace qinghe
