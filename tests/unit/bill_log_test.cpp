/*
 * Tests the bill log: building a log file name from a GBK nickname and a date, appending records,
 * reading the log back and parsing its records. Names are GBK Text, and bill_log_path turns them
 * into a UTF-8 path inside the given folder. read_bytes and folder_names go through path_from_utf8
 * and path_to_utf8, so the tests see the same files the code writes. The name cases show which
 * bytes become "_" so that a name stays inside its folder, while valid GBK double-byte characters
 * are kept whole.
 */
#include "payments/bill_log.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/utf8_path.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace qinghe {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CR LF and zero bytes come back unchanged; a missing file
// gives an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists each entry of the folder by its UTF-8 name, to check that exactly one file appeared and
// where it is.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_from_utf8(folder))) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    return names;
}

// One naming case: what it shows, the nickname and date as GBK Text, and the expected file name.
struct NameCase {
    const char* what;
    Text nick_name;
    Text date_text;
    Text name;
};

// Each expected name is the cleaned nickname, then the date, then the fixed suffix. In the
// control-character case the literal is split so each \x escape ends where intended, and the
// length 10 takes a, tab, b, 0x01, c, 0x7F, d, CR, LF, e; the five non-letters become "_", giving
// "a_b_c_d__e". A nickname of only "." or ".." has each dot replaced, while dots beside other
// characters stay. In "\xB0/x" the lone lead byte and the slash each become "_".
const NameCase name_cases[] = {
    {"a plain nickname", "青禾小店", "2018年5月23日", "青禾小店2018年5月23日账单详情.txt"},
    {"no nickname", "", "2018年5月23日", "2018年5月23日账单详情.txt"},
    {"a path upwards", "../../etc/x", "2018年5月23日", ".._.._etc_x2018年5月23日账单详情.txt"},
    {"two dots", "..", "2018年5月23日", "__2018年5月23日账单详情.txt"},
    {"one dot", ".", "2018年5月23日", "_2018年5月23日账单详情.txt"},
    {"dots among other characters stay", "a.b.", "1日", "a.b.1日账单详情.txt"},
    {"a Windows path", "C:\\Windows\\x", "1日", "C__Windows_x1日账单详情.txt"},
    {"characters Windows refuses", "a*b?c\"d<e>f|g", "1日", "a_b_c_d_e_f_g1日账单详情.txt"},
    {"control characters",
     Text("a\tb\x01"
          "c\x7f"
          "d\r\ne",
          10),
     "1日", "a_b_c_d__e1日账单详情.txt"},
    {"a zero byte", Text("a\0b", 3), "1日", "a_b1日账单详情.txt"},
    // 乗 is 81 5C and 皘 B0 7C in GBK: their trail bytes are "\\" and "|" and stay.
    {"trail bytes that look like separators", "乗皘", "1日", "乗皘1日账单详情.txt"},
    {"a lead byte at the end", "店\xB0", "1日", "店_1日账单详情.txt"},
    {"a lead byte before a slash", "\xB0/x", "1日", "__x1日账单详情.txt"},
    {"a byte that starts nothing",
     "a\xFF"
     "b",
     "1日", "a_b1日账单详情.txt"},
    {"the euro sign", "\x80", "1日",
     "\x80"
     "1日账单详情.txt"},
    {"an emoji GBK lacks", utf8_to_gbk(utf8_bytes(u8"店😀")), "1日", "店_1日账单详情.txt"},
    {"a slash in the date", "店", "2018/5/23", "店2018_5_23账单详情.txt"},
};

TEST(BillLog, FileNamesStayInsideTheFolder) {
    for (const NameCase& c : name_cases) {
        EXPECT_EQ(bill_log_file_name(c.nick_name, c.date_text), c.name) << c.what;
    }
}

TEST(BillLog, ALongNicknameIsCutAtACharacter) {
    Text nick;
    for (int i = 0; i < 100; ++i) {
        nick += "店";
    }
    // The expected name keeps "a" and the first 63 of the 100 double-byte characters, 1 + 126 =
    // 127 bytes. The leading "a" puts every character at an odd offset, so the cut lands between
    // characters and does not split one.
    const Text name = bill_log_file_name("a" + nick, "2018年12月31日");
    EXPECT_EQ(name, "a" + nick.substr(0, 63 * 2) + "2018年12月31日账单详情.txt");
    test::TempDir dir;
    // The shortened name must still be a path at which a file can be created.
    EXPECT_TRUE(append_bill_record(bill_log_path(dir.path(), "a" + nick, "2018年12月31日"), "x"));
}

TEST(BillLog, EveryNicknameWritesIntoTheFolderItself) {
    test::TempDir dir;
    std::vector<Text> nick_names;
    for (const NameCase& c : name_cases) {
        nick_names.push_back(c.nick_name);
    }
    // This nickname is added only here, not to name_cases, since only whether it can be written is
    // checked.
    nick_names.push_back("a\xA2\xA0"
                         "b"); // a double-byte character GBK leaves unassigned
    std::size_t written = 0;
    for (const Text& nick : nick_names) {
        const std::string folder = dir.file(std::to_string(written++));
        fs::create_directory(folder);
        const std::string path = bill_log_path(folder, nick, "2018年5月23日");
        // No "?" may appear in the UTF-8 path for any nickname.
        EXPECT_EQ(path.find('?'), std::string::npos) << path;
        ASSERT_TRUE(append_bill_record(path, "0  时间t  金额1  交易单号k\r\n")) << path;
        const std::vector<std::string> names = folder_names(folder);
        ASSERT_EQ(names.size(), 1u) << path;
        // The one file that appears sits exactly at the returned path, so no nickname writes into
        // a subfolder or elsewhere.
        EXPECT_EQ(folder + "/" + names[0], path);
        EXPECT_EQ(read_bytes(path), "0  时间t  金额1  交易单号k\r\n") << path;
    }
    EXPECT_EQ(folder_names(dir.path()).size(), nick_names.size()); // nothing beside the folders
    // A folder given with a trailing slash gets no second slash, and the GBK file name is
    // converted to UTF-8.
    EXPECT_EQ(bill_log_path(dir.path() + "/", "店", "1日"),
              dir.path() + "/" + gbk_to_utf8("店1日账单详情.txt"));
}

TEST(BillLog, RecordsAreAppendedWholeAndOnLinesOfTheirOwn) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string before; // the file before, or "<none>"
        std::string after;
    } cases[] = {
        {"no file", "<none>", "R\r\n"},
        {"an empty file", "", "R\r\n"},
        {"whole lines", "A\r\n", "A\r\nR\r\n"},
        {"a torn line", "0  时间t  金", "0  时间t  金\r\nR\r\n"},
        {"a line torn between CR and LF", "A\r", "A\r\nR\r\n"},
        {"a line that ends in LF alone", "A\n", "A\nR\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("log" + std::to_string(n++));
        if (c.before != "<none>") {
            dir.write("log" + std::to_string(n - 1), c.before);
        }
        // The cases show that an append first completes a torn last line with CR LF, turns a lone
        // trailing CR into CR LF and accepts LF alone as a line end, so the record always starts a
        // line of its own.
        ASSERT_TRUE(append_bill_record(path, "R\r\n")) << c.what;
        EXPECT_EQ(read_bytes(path), c.after) << c.what;
    }
    const std::string path = dir.file("log0");
    // log0 was created by the first case, so this checks a second append onto whole lines.
    ASSERT_TRUE(append_bill_record(path, "S\r\n"));
    EXPECT_EQ(read_bytes(path), "R\r\nS\r\n");
    // A path in a missing folder, and a path that names a folder, both fail with false.
    EXPECT_FALSE(append_bill_record(dir.file("missing/log"), "R\r\n"));
    EXPECT_FALSE(append_bill_record(dir.path(), "R\r\n"));
}

TEST(BillLog, ReadsTheWholeLogOrNothing) {
    test::TempDir dir;
    EXPECT_EQ(read_bill_log(dir.file("none")), "");
    // The log holds a zero byte and has no final line end; reading must return every byte, not
    // stop at the zero.
    const std::string bytes = std::string("0  时间t  金额1  交易单号k\r\n1  时间") + '\0' + "x";
    EXPECT_EQ(read_bill_log(dir.write("log", bytes)), bytes);
}

TEST(BillLog, FindsTheRecordsOfALog) {
    // Each case gives a log and the records expected from it in order, as amount, transaction
    // number and counter.
    struct Case {
        const char* what;
        std::string log;
        std::vector<LoggedBill> bills;
    } cases[] = {
        {"nothing", "", {}},
        {"two records",
         "0  时间2018-5-23 14:05:09  金额0.01  交易单号1527055509\r\n"
         "1  时间2018-05-23 14:05:09  金额12.50  交易单号4200000123201805231234567890\r\n",
         {{"0.01", "1527055509", 0}, {"12.50", "4200000123201805231234567890", 1}}},
        {"a torn last line is left out",
         "7  时间t  金额1.00  交易单号k1\r\n8  时间t  金额2.00  交易单号k2",
         {{"1.00", "k1", 7}}},
        {"lines that are no records",
         "\r\nhello\r\n0  时间t  金额1\r\n0  金额1  交易单号k\r\n3  时间  金额  交易单号\r\n",
         {{"", "", 3}}},
        {"counters that are no numbers",
         "x  时间t  金额1  交易单号a\r\n  时间t  金额2  交易单号b\r\n-1  时间t  金额3  "
         "交易单号c\r\n"
         "99999999999  时间t  金额4  交易单号d\r\n2147483647  时间t  金额5  交易单号e\r\n",
         {{"1", "a", -1}, {"2", "b", -1}, {"3", "c", -1}, {"4", "d", -1}, {"5", "e", 2147483647}}},
        {"labels inside fields",
         "4  时间t  金额  金额9  交易单号k  交易单号m\r\n",
         {{"  金额9", "k  交易单号m", 4}}},
        {"a bare LF does not end a line",
         "0  时间t  金额1  交易单号a\n1  时间t  金额2  交易单号b\r\n",
         {{"1", "a\n1  时间t  金额2  交易单号b", 0}}},
    };
    // Only lines ending in CR LF count, so a torn last line, or text after a bare LF, is no record
    // of its own. A line needs all three labels, and a field runs from its first label to the
    // next, as the "labels inside fields" case shows. A counter that is no number or is beyond int
    // becomes -1, while 2147483647 is kept.
    for (const auto& c : cases) {
        EXPECT_EQ(logged_bills(c.log), c.bills) << c.what;
    }
}

} // namespace
} // namespace qinghe
