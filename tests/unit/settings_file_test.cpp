/*
 * Tests the settings file layer. read_profile_text and write_profile_text read and edit an
 * INI-style file of GBK bytes by private-profile rules. The program settings helpers build on them
 * for the restart flag and the day counters. A write goes through a temporary file at
 * replacement_path, so a refused or failed write leaves the old bytes and no stray file. Cases
 * cover lookup, trimming, quotes, comments, the 10240-byte value limit, layout-preserving edits,
 * refusals, size limits, permission bits and concurrent writers.
 */
#include "shell/program_settings.h"
#include "shell/replace_file.h"
#include "shell/settings_file.h"
#include "support/temp_dir.h"

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qinghe {
namespace {

// Reads the whole file in binary so CR LF pairs and GBK bytes compare exactly. A missing file
// reads as empty.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the entries directly in folder, used to prove that a failed write leaves nothing
// behind.
std::set<std::string> folder_names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(ReadProfileText, FollowsThePrivateProfileRules) {
    // Values are cut at 10240 bytes. When that cut would split a double-byte character it falls
    // before the character instead, giving 10239 bytes.
    const std::string long_value(12000, 'a');
    // 10239 single bytes and then a double-byte character that would end past the limit.
    const std::string split_value = std::string(10239, 'b') + "禾";
    struct Case {
        const char* what;
        std::string contents;
        Text section;
        Text key;
        Text expected;
    };
    // Names are trimmed and compare without case for ASCII letters only. The first matching
    // section and the first matching key win. A value loses outer spaces and one pair of matching
    // quotes.
    const std::vector<Case> cases = {
        {"plain entry, CR LF", "[设置]\r\n重启=1\r\n", "设置", "重启", "1"},
        {"plain entry, LF", "[设置]\n重启=1\n", "设置", "重启", "1"},
        {"no line end at the end", "[设置]\n重启=1", "设置", "重启", "1"},
        {"missing section", "[配置]\n重启=1\n", "设置", "重启", "<none>"},
        {"missing key", "[设置]\n声音=1\n", "设置", "重启", "<none>"},
        {"key in another section", "[设置]\n[配置]\n重启=1\n", "设置", "重启", "<none>"},
        {"key before any section", "重启=1\n[设置]\n", "设置", "重启", "<none>"},
        {"ASCII names ignore case", "[Window]\nFont=Song\n", "WINDOW", "font", "Song"},
        // The trail bytes 0x41 and 0x61 are "A" and "a": GBK characters must compare exactly.
        {"GBK names compare exactly", "[\xB0\x41]\nk=upper\n[\xB0\x61]\nk=lower\n", "\xB0\x61", "k",
         "lower"},
        {"spaces around names and values", "  [ 设置 ]  \r\n\t重启  =  1 \t\r\n", " 设置 ", "重启 ",
         "1"},
        {"spaces inside a value stay", "[s]\nk = a  b \n", "s", "k", "a  b"},
        {"double quotes go", "[s]\nk=\"a b\"\n", "s", "k", "a b"},
        {"single quotes go", "[s]\nk='x'\n", "s", "k", "x"},
        {"quoted spaces stay", "[s]\nk=\" 1\"\n", "s", "k", " 1"},
        {"unmatched quotes stay", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        {"a lone quote stays", "[s]\nk=\"\n", "s", "k", "\""},
        {"empty value", "[s]\nk=\n", "s", "k", ""},
        {"value holding =", "[s]\nk=a=b\n", "s", "k", "a=b"},
        {"first key wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        {"only the first section counts", "[s]\na=1\n[S]\nk=2\n", "s", "k", "<none>"},
        {"comment line", "[s]\n;k=1\n", "s", "k", "<none>"},
        {"indented comment line", "[s]\n  ;k=1\n", "s", "k", "<none>"},
        {"semicolon inside a value", "[s]\nk=a ; b\n", "s", "k", "a ; b"},
        {"key without =", "[s]\nk\n", "s", "k", "<none>"},
        {"[ without ] opens no section", "[s]\n[t\nk=1\n", "s", "k", "1"},
        {"] as a trail byte", "[\xB0\x5D]\nk=v\n", "\xB0\x5D", "k", "v"},
        {"text after ]", "[s] ; note\nk=1\n", "s", "k", "1"},
        {"long value is cut", "[s]\nk=" + long_value + "\n", "s", "k", long_value.substr(0, 10240)},
        {"cut between characters", "[s]\nk=" + split_value + "\n", "s", "k",
         split_value.substr(0, 10239)},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.write("sz.ini", c.contents);
        EXPECT_EQ(read_profile_text(path, c.section, c.key, "<none>"), c.expected) << c.what;
    }
}

TEST(ReadProfileText, GivesTheFallbackForFilesThatAreNone) {
    test::TempDir dir;
    // A missing file, a folder and a file one byte over max_profile_file_size all give the
    // fallback.
    EXPECT_EQ(read_profile_text(dir.file("sz.ini"), "s", "k", "fb"), "fb");
    EXPECT_EQ(read_profile_text(dir.path(), "s", "k", "fb"), "fb");
    std::string huge = "[s]\nk=1\n";
    // Padding with line ends keeps the entry readable, so only the size makes the read fail.
    huge.resize(max_profile_file_size + 1, '\n');
    EXPECT_EQ(read_profile_text(dir.write("big.ini", huge), "s", "k", "fb"), "fb");
}

TEST(WriteProfileText, KeepsAHandWrittenFileByteForByte) {
    test::TempDir dir;
    const std::string path = dir.write("sz.ini", "; 青禾的设置\r\n"
                                                 "[设置]\r\n"
                                                 "  重启 = 1\r\n"
                                                 "声音 = 开 \r\n"
                                                 "\r\n"
                                                 "; 每天的账单\r\n"
                                                 "[配置]\r\n"
                                                 "2018年5月22日序列=3\r\n"
                                                 "; 旧的\r\n"
                                                 "\r\n"
                                                 "\r\n"
                                                 "[其他]\r\n"
                                                 "x=\"1\"\r\n");
    // A changed key is rewritten as key=value with no spaces. A new key goes after the last key of
    // its section, before the comments and blank lines that follow. A new section goes at the end.
    ASSERT_TRUE(write_profile_text(path, "设置", "重启", ""));
    ASSERT_TRUE(write_profile_text(path, "配置", "2018年5月23日序列", "1"));
    ASSERT_TRUE(write_profile_text(path, "窗口", "字体", "宋体"));
    // This updates in place the key that the second write added.
    ASSERT_TRUE(write_profile_text(path, "配置", "2018年5月23日序列", "2"));
    // All other bytes stay as they were: comments, blank lines, the quotes around x, and the CR LF
    // endings.
    EXPECT_EQ(read_bytes(path), "; 青禾的设置\r\n"
                                "[设置]\r\n"
                                "重启=\r\n"
                                "声音 = 开 \r\n"
                                "\r\n"
                                "; 每天的账单\r\n"
                                "[配置]\r\n"
                                "2018年5月22日序列=3\r\n"
                                "2018年5月23日序列=2\r\n"
                                "; 旧的\r\n"
                                "\r\n"
                                "\r\n"
                                "[其他]\r\n"
                                "x=\"1\"\r\n"
                                "[窗口]\r\n"
                                "字体=宋体\r\n");
}

TEST(WriteProfileText, PlacesEachWriteLikeWindows) {
    struct Case {
        const char* what;
        std::string before;
        Text section;
        Text key;
        Text value;
        std::string after;
    };
    // New lines take the file's own line ending, and CR LF when the file has none yet. A key found
    // in another letter case keeps the case passed in.
    const std::vector<Case> cases = {
        {"new file", "", "设置", "重启", "1", "[设置]\r\n重启=1\r\n"},
        {"key in another case, in place, LF kept", "[Window]\n  FONT = x\nb=2\n", "window", "font",
         "y", "[Window]\nFONT=y\nb=2\n"},
        {"new key after the last key, before blank lines", "[a]\nx=1\n\n\n[b]\nk=1\n", "a", "y",
         "2", "[a]\nx=1\ny=2\n\n\n[b]\nk=1\n"},
        {"new key in a section without keys", "[a]\n\n[b]\nk=1\n", "a", "x", "1",
         "[a]\nx=1\n\n[b]\nk=1\n"},
        {"only the first section of a name", "[a]\nx=1\n[A]\ny=1\n", "a", "y", "2",
         "[a]\nx=1\ny=2\n[A]\ny=1\n"},
        {"last line without a line end", "[s]\na=1", "s", "b", "2", "[s]\na=1\nb=2\n"},
        {"file without any line end", "[s]", "s", "a", "1", "[s]\r\na=1\r\n"},
        {"new section after a last line without a line end", "[s]\na=1", "t", "b", "2",
         "[s]\na=1\n[t]\nb=2\n"},
        {"key without = gets its value", "[s]\nk\n", "s", "k", "1", "[s]\nk=1\n"},
        {"names are trimmed", "", " s ", " k ", "v", "[s]\r\nk=v\r\n"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("sz.ini");
        std::filesystem::remove(path);
        // An empty before means no file at all, so those cases also create it.
        if (!c.before.empty()) {
            dir.write("sz.ini", c.before);
        }
        EXPECT_TRUE(write_profile_text(path, c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(read_bytes(path), c.after) << c.what;
        // Reading back gives the value written, even when the names needed trimming.
        EXPECT_EQ(read_profile_text(path, c.section, c.key, "<none>"), c.value) << c.what;
    }
}

TEST(WriteProfileText, RefusesWhatTheFileCouldNotHold) {
    struct Case {
        const char* what;
        Text section;
        Text key;
        Text value;
    };
    // Refused are names that are empty after trimming, CR, LF or zero bytes, ] in a section, = in
    // a key, keys that start with [ or ;, and a key ending in a lone lead byte. Each of these
    // would break the file or read back differently.
    const std::vector<Case> cases = {
        {"empty section", " ", "k", "v"},
        {"empty key", "s", "", "v"},
        {"line break in the value", "s", "k", "1\r\n[x]"},
        {"line break in the key", "s", "k\nx", "v"},
        {"zero byte in the value", "s", "k", std::string("a\0b", 3)},
        {"] in the section", "a]b", "k", "v"},
        {"= in the key", "s", "a=b", "v"},
        {"key that reads as a section", "s", "[k]", "v"},
        {"key that reads as a comment", "s", ";k", "v"},
        {"key ending in half a character", "s", "k\xB0", "v"},
    };
    test::TempDir dir;
    const std::string before = "[s]\r\nk=1\r\n";
    const std::string path = dir.write("sz.ini", before);
    for (const Case& c : cases) {
        EXPECT_FALSE(write_profile_text(path, c.section, c.key, c.value)) << c.what;
        // Each refusal leaves the file byte for byte as it was.
        EXPECT_EQ(read_bytes(path), before) << c.what;
    }
}

TEST(WriteProfileText, LeavesTheOldFileWhenTheTemporaryCannotBeMade) {
    test::TempDir dir;
    const std::string before = "[设置]\r\n重启=1\r\n";
    const std::string path = dir.write("sz.ini", before);
    // A folder where the temporary file goes stops the write for root as for anyone.
    std::filesystem::create_directory(replacement_path(path));
    EXPECT_FALSE(write_profile_text(path, "设置", "重启", ""));
    EXPECT_EQ(read_bytes(path), before);
    // Only the original and the blocking folder remain, so the failed write created nothing.
    EXPECT_EQ(folder_names(dir.path()),
              (std::set<std::string>{
                  "sz.ini", std::filesystem::path(replacement_path(path)).filename().string()}));
}

TEST(WriteProfileText, LeavesTheOldFileWhenWritingStopsHalfWay) {
    test::TempDir dir;
    const std::string before = "[设置]\r\n重启=1\r\n";
    const std::string path = dir.write("sz.ini", before);
    // A file size limit makes the temporary file's write fail part of the way, for root too.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit, SIGXFSZ would kill the test. While it is ignored, the oversized write fails
    // with an error instead.
    const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 1000 bytes lets the temporary file start but not hold the 4000-byte value.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = write_profile_text(path, "配置", "长", std::string(4000, 'x'));
    // Limit and signal are restored before any assertion, so a failing check cannot leave them
    // changed.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_signal);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_bytes(path), before);
    // The half-written temporary file is removed as well.
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"sz.ini"});
}

TEST(WriteProfileText, RefusesAFileTooLargeToBeSettings) {
    test::TempDir dir;
    std::string huge = "[s]\nk=1\n";
    huge.resize(max_profile_file_size + 1, '\n');
    const std::string path = dir.write("sz.ini", huge);
    // A file over the size limit is refused and left unchanged, and so is a path that names a
    // folder.
    EXPECT_FALSE(write_profile_text(path, "s", "k", "2"));
    EXPECT_EQ(read_bytes(path), huge);
    EXPECT_FALSE(write_profile_text(dir.path(), "s", "k", "2"));
}

TEST(WriteProfileText, KeepsThePermissionBits) {
    test::TempDir dir;
    const std::string path = dir.write("sz.ini", "[s]\nk=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write_profile_text(path, "s", "k", "2"));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Only the permission bits are compared, and the rewritten file must carry 0640 over from the
    // old one.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(WriteProfileText, LosesNoUpdateOfConcurrentThreads) {
    test::TempDir dir;
    const std::string path = dir.file("sz.ini");
    constexpr int threads = 4;
    constexpr int writes = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 1; i <= writes; ++i) {
                // Every write rewrites the whole shared file, yet each thread's last value, 10,
                // must survive the other threads' writes.
                store_day_counter(path, "day" + std::to_string(t), i);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(read_day_counter(path, "day" + std::to_string(t)), writes) << t;
    }
}

TEST(ProgramSettings, ReadsAndStoresTheTwoEntries) {
    struct Case {
        const char* what;
        std::string contents; ///< empty: no file
        Text flag;
        int counter;
    };
    // The day counter reads like atoi: a leading number counts, anything else is 0, and values out
    // of range clamp to INT_MAX or INT_MIN.
    const std::vector<Case> cases = {
        {"no file", "", "", 0},
        {"restart under way", "[设置]\r\n重启=1\r\n", "1", 0},
        {"other flag value", "[设置]\r\n重启=2\r\n", "2", 0},
        {"counter", "[配置]\r\n2018年5月23日序列=7\r\n", "", 7},
        {"another day's counter", "[配置]\r\n2018年5月22日序列=7\r\n", "", 0},
        {"empty counter", "[配置]\r\n2018年5月23日序列=\r\n", "", 0},
        {"letters", "[配置]\r\n2018年5月23日序列=abc\r\n", "", 0},
        {"leading number", "[配置]\r\n2018年5月23日序列=12abc\r\n", "", 12},
        {"too large", "[配置]\r\n2018年5月23日序列=99999999999999999999\r\n", "", INT_MAX},
        {"too small", "[配置]\r\n2018年5月23日序列=-99999999999\r\n", "", INT_MIN},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = settings_path(dir.path());
        std::filesystem::remove(path);
        if (!c.contents.empty()) {
            dir.write("sz.ini", c.contents);
        }
        EXPECT_EQ(read_restart_flag(path), c.flag) << c.what;
        EXPECT_EQ(read_day_counter(path, "2018年5月23日"), c.counter) << c.what;
        // Reading never creates the file.
        EXPECT_EQ(std::filesystem::exists(path), !c.contents.empty()) << c.what;
    }

    const std::string path = settings_path(dir.path());
    std::filesystem::remove(path);
    ASSERT_TRUE(store_day_counter(path, "2018年5月23日", 8));
    ASSERT_TRUE(set_restart_flag(path));
    // Each first store adds its section at the end, in the order the stores were made.
    EXPECT_EQ(read_bytes(path), "[配置]\r\n2018年5月23日序列=8\r\n[设置]\r\n重启=1\r\n");
    ASSERT_TRUE(clear_restart_flag(path));
    // Clearing the flag keeps the key with an empty value instead of removing the line.
    EXPECT_EQ(read_bytes(path), "[配置]\r\n2018年5月23日序列=8\r\n[设置]\r\n重启=\r\n");
}

TEST(ProgramSettings, NamesTheFileTheKeyAndToday) {
    EXPECT_EQ(settings_path("/data"), "/data/sz.ini");
    // A trailing slash on the folder does not double up.
    EXPECT_EQ(settings_path("/data/"), "/data/sz.ini");
    EXPECT_EQ(day_counter_key("2018年5月23日"), "2018年5月23日序列");

    // Around midnight the day may change between the readings.
    const auto local_date = [] {
        const std::time_t now = std::time(nullptr);
        std::tm fields{};
        localtime_r(&now, &fields);
        return std::to_string(fields.tm_year + 1900) + "年" + std::to_string(fields.tm_mon + 1) +
               "月" + std::to_string(fields.tm_mday) + "日";
    };
    const std::string before = local_date();
    const Text today = today_date_text();
    const std::string after = local_date();
    // today_date_text is read between two readings of the local date, so it must equal one of
    // them. The fields are unpadded, with the year from tm_year + 1900 and the month from tm_mon +
    // 1.
    EXPECT_TRUE(today == before || today == after) << today;
}

} // namespace
} // namespace qinghe
