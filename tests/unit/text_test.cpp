#include "util/text.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

struct BetweenCase {
    const char* text;
    const char* start;
    const char* end;
    const char* expected;
};

TEST(TextBetween, CutsBetweenMarkers) {
    const BetweenCase cases[] = {
        {"GW=\"abc\";", "GW=\"", "\"", "abc"},
        {"GW=\"abc\";", "GW=#引号", "#引号", "abc"},
        {"end<start>", "<start>", "end", ""},     // end marker only before the start
        {"<a></a>", "<a>", "</a>", ""},           // end follows at once
        {"<a>x</a><a>y</a>", "<a>", "</a>", "x"}, // first start, first end after it
        {"no markers", "<a>", "</a>", ""},
        {"<a>open", "<a>", "</a>", ""},
        {"收款金额：￥0.01<br/>", "收款金额：￥", "<br/", "0.01"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_between(c.text, c.start, c.end), c.expected) << c.text;
    }
}

TEST(TextBeforeAfter, CutsAtFirstAndLastMarker) {
    EXPECT_EQ(text_before_first("一十二元三角", "元"), "一十二");
    EXPECT_EQ(text_after_last("一十二元三角", "元"), "三角");
    EXPECT_EQ(text_before_first("一十二元三角", "分"), "");
    EXPECT_EQ(text_after_last("一十二元三角", "分"), "");
    EXPECT_EQ(text_after_last("1_2_3", "_"), "3");
    EXPECT_EQ(text_before_first("1_2_3", "_"), "1");
    EXPECT_EQ(text_after_last("abc_", "_"), ""); // a marker ending at the last byte counts
}

TEST(TextSearch, NeverMatchesATrailByte) {
    // "臼" is 0xBE 0xCA in GBK and "朂" is 0x96 0x40: their trail bytes are ASCII-looking.
    const Text text = "\x96\x40x@y";
    EXPECT_EQ(find_text(text, "@"), 3u);
    EXPECT_EQ(text_before_first(text, "@"), "\x96\x40x");
    EXPECT_EQ(text_after_last("\x96\x40", "@"), "");
    EXPECT_FALSE(contains("\x96\x40", "@"));
    // A trail byte equal to a letter is not folded by a case-insensitive search.
    EXPECT_FALSE(contains("\x81\x61", "A", true));
    EXPECT_TRUE(contains("xa", "A", true));
}

TEST(TextSearch, FindsOnlyOccurrencesThatStartACharacter) {
    constexpr auto none = std::string_view::npos;
    struct Case {
        std::string_view text;
        std::string_view marker;
        std::size_t from;
        bool ignore_case;
        std::size_t expected;
    };
    const Case cases[] = {
        // 0xB0A1 0xB0A1: "A1 B0" occurs only across the two characters.
        {"\xB0\xA1\xB0\xA1", "\xA1\xB0", 0, false, none},
        // The same straddling occurrence first, then one that is a character.
        {"\xB0\xA1\xB0\xA1\xA1\xB0", "\xA1\xB0", 0, false, 4},
        // Trail bytes that look like "@" before the "@" that is one.
        {"x\x81@\x81@@", "@", 0, false, 5},
        {"\x81@\x81@", "@", 0, false, none},
        // A lead byte at the very end stands alone.
        {"ab\x81", "\x81", 0, false, 2},
        // Where the search starts counts as the start of a character.
        {"\xB0\xA1\xB0", "\xA1\xB0", 1, false, 1},
        {"a@b@", "@", 2, false, 3},
        {"ab", "b", 3, false, none},
        {"ab", "", 2, false, 2},
        // Letter case is ignored outside double-byte characters only.
        {"\x81\x61xA", "a", 0, true, 3},
        {"\x81\x61", "a", 0, true, none},
        {"xSET-cookie", "Set-Cookie", 0, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_text(c.text, c.marker, c.from, c.ignore_case), c.expected)
            << testing::PrintToString(std::string(c.text)) << " from " << c.from;
    }
    // The last occurrence may overlap the one before it.
    EXPECT_EQ(find_last_text("aaa", "aa"), 1u);
    EXPECT_EQ(find_last_text("\xB0\xA1\xB0\xA1@", "\xA1\xB0"), none);
    EXPECT_EQ(find_last_text("@\x81@", "@"), 0u);
    EXPECT_EQ(replace_all("\xB0\xA1\xB0\xA1\xA1\xB0", "\xA1\xB0", "-"), "\xB0\xA1\xB0\xA1-");
}

TEST(ReplacePairs, ReplacesPairByPairIgnoringCase) {
    EXPECT_EQ(replace_pairs("set-cookie: a\r\nSET-COOKIE: b", {{"Set-Cookie", "Set-Cookie"}}),
              "Set-Cookie: a\r\nSet-Cookie: b");
    EXPECT_EQ(replace_pairs("一十元整", {{"整", ""}}), "一十元");
    EXPECT_EQ(replace_pairs("aaa", {{"a", "aa"}}), "aaaaaa"); // replaced text is not rescanned
    EXPECT_EQ(replace_pairs("abc", {{"", "x"}}), "abc");
    EXPECT_EQ(replace_pairs("abc", {{"a", "b"}, {"b", "c"}}), "ccc"); // in the given order
    EXPECT_EQ(replace_pairs("\x96\x40@", {{"@", "%40"}}), "\x96\x40%40");
}

TEST(Spaces, TrimAndRemoveAsciiAndFullWidthSpaces) {
    EXPECT_EQ(trim_spaces("  a b　"), "a b");
    EXPECT_EQ(trim_spaces("　 "), "");
    EXPECT_EQ(trim_spaces("\tx\t"), "\tx\t"); // tabs are ordinary characters
    EXPECT_EQ(remove_spaces("x = 1;　y=2"), "x=1;y=2");
    // 0xA1 0xA1 that straddles two characters is not a full-width space.
    EXPECT_EQ(remove_spaces("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0");
}

TEST(Split, KeepsInnerEmptyPiecesButNoTrailingOne) {
    EXPECT_EQ(split_text("a;b;", ";"), (std::vector<Text>{"a", "b"}));
    EXPECT_EQ(split_text(";a;;b", ";"), (std::vector<Text>{"", "a", "", "b"}));
    EXPECT_EQ(split_text("", ";"), std::vector<Text>{});
    EXPECT_EQ(split_text("a; b", "; "), (std::vector<Text>{"a", "b"}));
    EXPECT_EQ(join_text({"a", "b", ""}, "; "), "a; b; ");
}

TEST(LeadingInteger, ReadsLikeAtoi) {
    EXPECT_EQ(leading_integer("  42abc"), 42);
    EXPECT_EQ(leading_integer("-7"), -7);
    EXPECT_EQ(leading_integer("abc"), 0);
    EXPECT_EQ(leading_integer(""), 0);
    EXPECT_EQ(leading_integer("99999999999999999999999"), LLONG_MAX);
}

} // namespace
} // namespace qinghe
