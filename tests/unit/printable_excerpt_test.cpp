#include "util/codec.h"
#include "util/printable_excerpt.h"
#include "util/utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace qinghe {
namespace {

TEST(Utf8, TellsWellFormedFromMalformed) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {std::string(utf8_bytes(u8"青禾 € 😀")), true},
        {"\xC2\x80", true},          // U+0080, the smallest two-byte character
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the largest
        {"\x80", false},             // a continuation byte alone
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong three-byte form
        {"\xF0\x80\x80\xAF", false}, // overlong four-byte form
        {"\xED\xA0\x80", false},     // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false}, // a lead byte that never occurs
        {"\xE9\x9D", false},         // cut short at the end
        {"\xE9\x9D"
         "a",
         false},                     // cut short before ASCII
        {"\xC7\xE0\xBA\xCC", false}, // GBK bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
    char32_t code_point = 0;
    EXPECT_EQ(utf8_char_length("\xF0\x9F\x98\x80", 0, &code_point), 4u);
    EXPECT_EQ(code_point, U'\U0001F600');
    EXPECT_EQ(utf8_char_length("ab", 2), 0u);
}

TEST(PrintableExcerpt, EscapesWhatATerminalWouldActOn) {
    const std::string chinese(utf8_bytes(u8"青禾"));
    struct Case {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"wx.qq.com", "wx.qq.com"},
        {chinese, chinese},
        {"a\x1B[2Jb", "a\\x1B[2Jb"},
        {"tab\there", "tab\\x09here"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"del\x7F", "del\\x7F"},
        {"line\nbreak\r", "line\\x0Abreak\\x0D"},
        {"\xC2\x9B"
         "31m",
         "\\u009B31m"}, // C1 control sequence introducer
        {"\xE2\x80\xAE"
         "txt",
         "\\u202Etxt"}, // right-to-left override
        {"a\xE2\x80\xA8"
         "b",
         "a\\u2028b"},                                // line separator
        {"host\xE3\x80\x80", "host\\u3000"},          // ideographic space
        {"\xC2\xA0x", "\\u00A0x"},                    // no-break space
        {"\xEF\xBB\xBFx", "\\uFEFFx"},                // byte order mark
        {"\xC7\xE0\xBA\xCC", "\\xC7\\xE0\\xBA\\xCC"}, // GBK bytes
        {"\xE9\x9D", "\\xE9\\x9D"},                   // a cut UTF-8 character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable_excerpt(c.bytes), c.shown) << testing::PrintToString(c.bytes);
    }
}

TEST(PrintableExcerpt, CutsLongTextShort) {
    EXPECT_EQ(printable_excerpt(std::string(60, 'a')), std::string(60, 'a'));
    EXPECT_EQ(printable_excerpt(std::string(61, 'a')), std::string(60, 'a') + "...");
    EXPECT_EQ(printable_excerpt("abcdef", 4), "abcd...");
    // An escape is never cut in half, and counts as the characters it shows.
    EXPECT_EQ(printable_excerpt("abc\x1B", 5), "abc...");
    EXPECT_EQ(printable_excerpt("abc\x1B", 7), "abc\\x1B");
    // Characters, not bytes, are counted.
    std::string chinese;
    for (int i = 0; i < 100; ++i) {
        chinese += std::string(utf8_bytes(u8"青"));
    }
    EXPECT_EQ(printable_excerpt(chinese, 10), chinese.substr(0, 30) + "...");
    // A megabyte of escape sequences still gives a short excerpt.
    std::string escapes;
    for (int i = 0; i < 250000; ++i) {
        escapes += "\x1B[1m";
    }
    const std::string shown = printable_excerpt(escapes);
    EXPECT_LE(shown.size(), 63u);
    EXPECT_EQ(shown.find('\x1B'), std::string::npos);
}

TEST(PrintableTail, KeepsTheEnd) {
    EXPECT_EQ(printable_tail("/short/path.ini"), "/short/path.ini");
    EXPECT_EQ(printable_tail("/a/b/c/settings.ini", 13), ".../settings.ini");
    EXPECT_EQ(printable_tail("/a\nb/x.ini", 20), "/a\\x0Ab/x.ini");
    EXPECT_EQ(printable_tail("/tmp/\x1B.ini", 8), "...\\x1B.ini");
}

} // namespace
} // namespace qinghe
