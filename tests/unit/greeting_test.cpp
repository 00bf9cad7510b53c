/*
 * Tests welcome_step, which reads the settings file and chooses the spoken greeting from its
 * restart flag. When that flag is 1, welcome_step clears it in place and reports a restart. It
 * also reads the payment counter stored under today's date in [配置]. A first test checks that the
 * fixed greeting texts are the GBK forms of their UTF-8 wording. The last test blocks the rewrite
 * of the file to see that a flag that cannot be cleared is reported.
 */
#include "shell/greeting.h"
#include "shell/program_settings.h"
#include "shell/replace_file.h"
#include "support/temp_dir.h"
#include "util/codec.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace qinghe {
namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The texts are kept as GBK bytes, so each is compared with the GBK conversion of its UTF-8
// wording.
TEST(Greeting, FixedTextsAreGbk) {
    EXPECT_EQ(welcome_text,
              utf8_to_gbk(utf8_bytes(u8"欢迎使用青禾微信收款监控系统，请扫描登录微信")));
    EXPECT_EQ(restarted_text, utf8_to_gbk(utf8_bytes(u8"系统重启成功，请扫描登录微信")));
    EXPECT_EQ(voice_sample_text, utf8_to_gbk(utf8_bytes(u8"主人，下面由我为您服务！")));
}

TEST(Greeting, GreetsByTheRestartFlagAndReadsTheDayCounter) {
    // The counter key is this date followed by 序列, so "2018年5月23日序列" is read and "2018年5月22日序列" is
    // not.
    const Text today = "2018年5月23日";
    struct Case {
        const char* what;
        std::string before; ///< empty: no file
        bool restarted;
        int counter;
        std::string after; ///< the file afterwards
    };
    // Only the value 1, once trimmed, means a restart; it is then emptied and the rest of the file
    // is kept byte for byte, while any other value stays as it was.
    const std::vector<Case> cases = {
        {"no file: a normal start", "", false, 0, ""},
        {"restart flag consumed", "[设置]\r\n重启=1\r\n[配置]\r\n2018年5月23日序列=7\r\n", true, 7,
         "[设置]\r\n重启=\r\n[配置]\r\n2018年5月23日序列=7\r\n"},
        {"flag 2 is no restart and stays", "[设置]\r\n重启=2\r\n", false, 0,
         "[设置]\r\n重启=2\r\n"},
        // The settings file trims the spaces around a value: a stored " 1" reads as "1".
        {"spaces around 1 are trimmed", "[设置]\r\n重启= 1 \r\n", true, 0, "[设置]\r\n重启=\r\n"},
        // Inside quotes the space is part of the value, and " 1" is not "1".
        {"quoted space and 1", "[设置]\r\n重启=\" 1\"\r\n", false, 0, "[设置]\r\n重启=\" 1\"\r\n"},
        {"empty flag", "[设置]\r\n重启=\r\n", false, 0, "[设置]\r\n重启=\r\n"},
        {"yesterday's counter is not today's", "[配置]\r\n2018年5月22日序列=9\r\n", false, 0,
         "[配置]\r\n2018年5月22日序列=9\r\n"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // One folder serves all the cases, so the file is removed first and each case starts from
        // its own contents.
        const std::string path = settings_path(dir.path());
        std::filesystem::remove(path);
        if (!c.before.empty()) {
            dir.write("sz.ini", c.before);
        }
        const Greeting greeting = welcome_step(path, today);
        // The caption is always the welcome text; only the spoken text changes on a restart.
        EXPECT_EQ(greeting.caption, welcome_text) << c.what;
        EXPECT_EQ(greeting.spoken, c.restarted ? restarted_text : welcome_text) << c.what;
        EXPECT_EQ(greeting.restarted, c.restarted) << c.what;
        EXPECT_EQ(greeting.payment_counter, c.counter) << c.what;
        EXPECT_FALSE(greeting.flag_not_cleared) << c.what;
        // With no file before, none is created.
        EXPECT_EQ(std::filesystem::exists(path), !c.after.empty()) << c.what;
        if (!c.after.empty()) {
            EXPECT_EQ(read_bytes(path), c.after) << c.what;
        }
    }
}

// A folder at the replacement path stops the file from being rewritten.
TEST(Greeting, SaysWhenTheFlagCannotBeCleared) {
    test::TempDir dir;
    const std::string path = dir.write("sz.ini", "[设置]\r\n重启=1\r\n");
    std::filesystem::create_directory(replacement_path(path));
    const Greeting greeting = welcome_step(path, "2018年5月23日");
    EXPECT_TRUE(greeting.restarted);
    EXPECT_EQ(greeting.spoken, restarted_text);
    // The restart is still reported and spoken, but flag_not_cleared says the 1 was left in the
    // file.
    EXPECT_TRUE(greeting.flag_not_cleared);
}

} // namespace
} // namespace qinghe
