/*
 * Tests IniFile, which parses settings text into entries found by section and key, each with its
 * line number. Malformed text is refused with one "path:line: message" error. claim looks up an
 * entry and marks both it and its section as asked about, and all_claimed then reports the first
 * line that no claim covered. load reads the file from disk under a size limit. read_ini_file
 * loads a file, runs IniReader callbacks on it in order, and checks that nothing was left
 * unclaimed.
 */
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/ini_file.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

// Used only as text in error messages; parse never opens it.
const std::string path = "/settings/test.ini";

// An entry expected from the text: where it is, its value and its line.
struct Expected {
    const char* section;
    const char* key;
    std::string value;
    int line;
};

// A text that must parse, and every entry it must give.
struct GoodCase {
    const char* name;
    std::string contents;
    std::vector<Expected> entries;
};

TEST(IniFile, ReadsSectionsKeysAndComments) {
    const std::string chinese(utf8_bytes(u8"青禾 收款"));
    // A ; or # starts a comment at the start of a line, right after = or ] or after a blank, and
    // nowhere else, so "a;b#c" stays whole. Values lose their outer blanks but keep inner ones.
    const GoodCase cases[] = {
        {"plain", "[a]\nk = v\n", {{"a", "k", "v", 2}}},
        {"byte order mark and CR LF",
         "\xEF\xBB\xBF[a]\r\nk=v\r\nm = w\r\n",
         {{"a", "k", "v", 2}, {"a", "m", "w", 3}}},
        {"full-line comments",
         "; one\n# two\n[a]\n  ; indented\n\t# tabbed\nk = v\n",
         {{"a", "k", "v", 6}}},
        {"trailing comments",
         "[a] ; after a section\n"
         "k = v ; after a space\n"
         "m = v\t# after a tab\n"
         "n = a;b#c\n"
         "o = ; nothing but a comment\n"
         "p =;x\n"
         "q = x;y ;z\n",
         {{"a", "k", "v", 2},
          {"a", "m", "v", 3},
          {"a", "n", "a;b#c", 4},
          {"a", "o", "", 5},
          {"a", "p", "", 6},
          {"a", "q", "x;y", 7}}},
        {"section comment without a space", "[a]; c\nk = v\n", {{"a", "k", "v", 2}}},
        {"blanks around key and value", "[ a ]\n\t k \t=\t v  w \t\n", {{"a", "k", "v  w", 2}}},
        {"equals sign in the value", "[a]\nk = x=y\n", {{"a", "k", "x=y", 2}}},
        {"empty value", "[a]\nk =\n", {{"a", "k", "", 2}}},
        {"no final line break", "[a]\nk=v", {{"a", "k", "v", 2}}},
        {"blank lines count", "\r\n\n[a]\r\n\r\nk=v\n", {{"a", "k", "v", 5}}},
        {"UTF-8 value as written", "[a]\nk = " + chinese + "\n", {{"a", "k", chinese, 2}}},
        {"same key in two sections",
         "[a]\nk=1\n[b]\nk=2\n",
         {{"a", "k", "1", 2}, {"b", "k", "2", 4}}},
        {"section opened twice",
         "[a]\nk=1\n[b]\n[a]\nm=2\n",
         {{"a", "k", "1", 2}, {"a", "m", "2", 5}}},
        {"empty file", "", {}},
        {"only a byte order mark", "\xEF\xBB\xBF", {}},
    };
    for (const auto& c : cases) {
        std::string error;
        std::optional<IniFile> file = IniFile::parse(c.contents, path, error);
        ASSERT_TRUE(file) << c.name << ": " << error;
        for (const auto& e : c.entries) {
            const IniEntry* entry = file->claim(e.section, e.key);
            ASSERT_NE(entry, nullptr) << c.name << ": " << e.key;
            EXPECT_EQ(entry->value, e.value) << c.name << ": " << e.key;
            EXPECT_EQ(entry->line, e.line) << c.name << ": " << e.key;
            EXPECT_EQ(entry->section, e.section) << c.name;
        }
        // Every line was claimed above: nothing is left over.
        file->claim("a", "unset");
        file->claim("b", "unset");
        EXPECT_TRUE(file->all_claimed(error)) << c.name << ": " << error;
    }
}

struct BadCase {
    const char* name;
    std::string contents;
    int line;
    const char* error_part;
};

// Every error starts with path:line:, shows the offending text with control bytes written as
// escapes, and holds no line break or escape byte itself.
TEST(IniFile, MalformedLinesAreOneLineErrorsWithTheirLine) {
    const BadCase cases[] = {
        {"key before any section", "; top\nk = v\n", 2, "the key \"k\" comes before any [section]"},
        {"no equals sign", "[a]\nk\n", 2, "expected key = value, found \"k\""},
        {"no key", "[a]\n = v\n", 2, "expected key = value"},
        {"unclosed section", "[a\n", 1, "expected [section], found \"[a\""},
        {"empty section name", "[ ]\n", 1, "expected [section]"},
        {"text after a section", "[a] b\n", 1, "expected [section], found \"[a] b\""},
        {"duplicate key", "[a]\nk=1\n\nk = 2\n", 4,
         "the key \"k\" in [a] is set again (first on line 2)"},
        {"duplicate key in a reopened section", "[a]\nk=1\n[b]\n[a]\nk=2\n", 5,
         "(first on line 2)"},
        {"duplicate key with CR LF", "[a]\r\nk=1\r\nk=2\r\n", 3, "is set again"},
        {"escape sequence", "[a]\nk = \x1B[31mred\n", 2, "control character: \"k = \\x1B[31mred\""},
        {"carriage return inside a line", "[a]\nk = a\rb\n", 2, "control character"},
        {"zero byte", std::string("[a]\nk = a\0b\n", 12), 2, "\\x00"},
        {"overlong UTF-8", "[a]\nk = \xC0\xAF\n", 2, "not UTF-8 text: \"k = \\xC0\\xAF\""},
        {"GBK text", "[a]\nk = \xC7\xE0\xBA\xCC\n", 2, "not UTF-8 text"},
        {"UTF-16 little endian", std::string("\xFF\xFE[\0a\0]\0", 8), 1, "UTF-16"},
        {"UTF-16 big endian", std::string("\xFE\xFF\0[\0a\0]", 8), 1, "UTF-16"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(IniFile::parse(c.contents, path, error)) << c.name;
        const std::string where = path + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(error.rfind(where, 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find_first_of("\n\r\x1B"), std::string::npos) << c.name;
    }
}

struct ClaimCase {
    const char* name;
    const char* contents;
    std::vector<std::pair<const char*, const char*>> claims;
    int line; // 0: everything was claimed
    const char* error_part;
};

// The first unclaimed line in file order is reported, whether it is a key or a section, and the
// message must match exactly.
TEST(IniFile, ReportsTheFirstLineNobodyClaimed) {
    const ClaimCase cases[] = {
        {"all claimed", "[a]\nk=1\n", {{"a", "k"}}, 0, ""},
        {"empty sections that a reader asked about", "[a]\n[b]\n", {{"a", "k"}, {"b", "k"}}, 0, ""},
        {"unknown key", "[a]\nk=1\nx = 2\n", {{"a", "k"}}, 3, "unknown key \"x\" in [a]"},
        {"unknown section", "[a]\nk=1\n[typo]\nk=2\n", {{"a", "k"}}, 3, "unknown section [typo]"},
        {"unknown section first", "[b]\nz=1\n[a]\nk=1\n", {{"a", "k"}}, 1, "unknown section [b]"},
        {"empty unknown section", "[a]\n", {}, 1, "unknown section [a]"},
        {"key before a later unknown section",
         "[a]\nk=1\nm=2\n[b]\n",
         {{"a", "k"}},
         3,
         "unknown key \"m\" in [a]"},
        {"unknown section before a later key",
         "[b]\n[a]\nm=1\n",
         {{"a", "k"}},
         1,
         "unknown section [b]"},
        {"names compare exactly", "[A]\nk=1\n", {{"a", "k"}}, 1, "unknown section [A]"},
        {"key in another section",
         "[a]\n[b]\nk=1\n",
         {{"a", "k"}, {"b", "m"}},
         3,
         "unknown key \"k\" in [b]"},
        {"escaped key",
         "[a]\nk\xE2\x80\xAE = 1\n",
         {{"a", "k"}},
         2,
         "unknown key \"k\\u202E\" in [a]"},
    };
    for (const auto& c : cases) {
        std::string error;
        std::optional<IniFile> file = IniFile::parse(c.contents, path, error);
        ASSERT_TRUE(file) << c.name << ": " << error;
        for (const auto& [section, key] : c.claims) {
            file->claim(section, key);
        }
        EXPECT_EQ(file->all_claimed(error), c.line == 0) << c.name;
        if (c.line != 0) {
            EXPECT_EQ(error, path + ":" + std::to_string(c.line) + ": " + c.error_part) << c.name;
        }
    }
}

// claim finds a key only in the section it names.
TEST(IniFile, ClaimFindsOnlyTheKeyOfItsSection) {
    std::string error;
    std::optional<IniFile> file = IniFile::parse("[a]\nk = 1\n[b]\nm = 2\n", path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->claim("a", "m"), nullptr);
    EXPECT_EQ(file->claim("c", "k"), nullptr);
    const IniEntry* k = file->claim("a", "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->value, "1");
    EXPECT_EQ(file->claim("a", "k"), k); // claiming again finds the same entry
    EXPECT_FALSE(file->all_claimed(error));
    EXPECT_EQ(error, path + ":3: unknown section [b]"); // nobody asked about [b] yet
    EXPECT_EQ(file->claim("b", "other"), nullptr);
    EXPECT_FALSE(file->all_claimed(error));
    EXPECT_EQ(error, path + ":4: unknown key \"m\" in [b]");
}

TEST(IniFile, LoadRefusesWhatCannotBeASettingsFile) {
    test::TempDir dir;
    // 5 bytes of "[a]\n;" plus max_size - 6 x's plus "\n" make exactly max_size; the next file is
    // one byte longer.
    const std::string largest =
        dir.write("largest.ini", "[a]\n;" + std::string(IniFile::max_size - 6, 'x') + "\n");
    const std::string larger =
        dir.write("larger.ini", "[a]\n;" + std::string(IniFile::max_size - 5, 'x') + "\n");
    struct Case {
        std::string path;
        std::string error_part; // empty: loads
    } cases[] = {
        {largest, ""},
        {larger, "is larger than 1 MiB"},
        {"/dev/zero", "is larger than 1 MiB"}, // a device that never ends
        {dir.file("absent.ini"),
         "cannot read the settings file " + dir.file("absent.ini") + ": No such file or directory"},
        {dir.path(), ": it is a folder"},
        {dir.file("bad\nname\x1B.ini"), "bad\\x0Aname\\x1B.ini: No such file"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<IniFile> file = IniFile::load(c.path, error);
        EXPECT_EQ(file.has_value(), c.error_part.empty()) << c.path << ": " << error;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_EQ(error.find_first_of("\n\x1B"), std::string::npos) << error;
        if (file) {
            // path() gives the path as it was passed to load.
            EXPECT_EQ(file->path(), c.path);
        }
    }
}

TEST(IniFile, LoadKeepsLineNumbersAndPath) {
    test::TempDir dir;
    const std::string file_path = dir.write("e.ini", "\xEF\xBB\xBF; c\r\n[a]\r\nk = v ; c\r\n");
    std::string error;
    std::optional<IniFile> file = IniFile::load(file_path, error);
    ASSERT_TRUE(file) << error;
    const IniEntry* entry = file->claim("a", "k");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, "v");
    EXPECT_EQ(file->error_at(entry->line, "bad"), file_path + ":3: bad");
}

// Each reader claims only its own keys; after all readers have run, any line that none of them
// claimed fails the read.
TEST(IniFile, ReadFileLetsEachReaderTakeItsKeys) {
    test::TempDir dir;
    const std::string file_path = dir.write("shop.ini", "[web]\nhost = a\n[speech]\nkey = b\n");
    std::string web;
    std::string speech;
    const IniReader read_web = [&](IniFile& file, std::string&) {
        if (const IniEntry* entry = file.claim("web", "host")) {
            web = entry->value;
        }
        return true;
    };
    const IniReader read_speech = [&](IniFile& file, std::string&) {
        if (const IniEntry* entry = file.claim("speech", "key")) {
            speech = entry->value;
        }
        return true;
    };
    std::string error;
    EXPECT_TRUE(read_ini_file(file_path, {read_web, read_speech}, error)) << error;
    EXPECT_EQ(web, "a");
    EXPECT_EQ(speech, "b");

    // Without the speech reader its section is nobody's.
    EXPECT_FALSE(read_ini_file(file_path, {read_web}, error));
    EXPECT_EQ(error, file_path + ":3: unknown section [speech]");

    // A reader that refuses stops the rest.
    bool later_called = false;
    const IniReader refuse = [](IniFile& file, std::string& e) {
        e = file.error_at(2, "refused");
        return false;
    };
    const IniReader later = [&](IniFile&, std::string&) { return later_called = true; };
    // Readers run in order, the first false stops the rest, and the error is left as that reader
    // wrote it.
    EXPECT_FALSE(read_ini_file(file_path, {refuse, later}, error));
    EXPECT_EQ(error, file_path + ":2: refused");
    EXPECT_FALSE(later_called);

    EXPECT_FALSE(read_ini_file(dir.file("absent.ini"), {read_web}, error));
    EXPECT_NE(error.find("cannot read the settings file"), std::string::npos) << error;
}

} // namespace
} // namespace qinghe
