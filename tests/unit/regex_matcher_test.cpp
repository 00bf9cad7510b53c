/*
 * Exercises RegexMatcher, which runs a pattern over a byte string and keeps every match so that
 * later calls can read match and group text with byte offsets, or build a replacement. Each search
 * replaces the earlier pattern and results. After a pattern that fails to compile, or backtracking
 * that runs away, the count is zero and reads are empty. The tests cover the flags (case,
 * multiline, global, quote words) and GBK text, where a match never begins on a trail byte. They
 * also cover out-of-range indexes, which read empty with position -2, and $-references in
 * replacements.
 */
#include "util/regex_matcher.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

// The lazy .+? stops at the first charset=, and [^\w]? skips one optional quote. The group then
// takes the run of word characters and hyphens that names the encoding.
const char* const charset_pattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

// One search whose flags are fixed except quote_words. ok is what search returns, count is the
// number of matches, and group1 is the text read back as group 1 of match 1, empty when there is
// none.
struct SearchCase {
    const char* name;
    const char* pattern;
    const char* subject;
    bool quote_words;
    bool ok;
    int count;
    const char* group1; // first group of the first match
};

TEST(RegexMatcher, SearchesWithDefaultOptions) {
    // ok is false only for patterns that do not compile. A subject with no match, such as charset=
    // outside a meta tag, still answers true with a count of zero.
    const SearchCase cases[] = {
        {"meta gbk", charset_pattern,
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">", false,
         true, 1, "gbk"},
        {"meta html5", charset_pattern, "<meta charset=\"utf-8\"><title>x</title>", false, true, 1,
         "utf-8"},
        {"no meta", charset_pattern, "<html><body>charset=gbk</body></html>", false, true, 0, ""},
        {"capitals", charset_pattern,
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">", false, true, 1,
         "UTF-8"},
        {"unbalanced", "(", "anything", false, false, 0, ""},
        {"bad class", "[a-", "anything", false, false, 0, ""},
        {"quote words", "content=#引号(\\w+)", "<meta content=\"abc\">", true, true, 1, "abc"},
        {"quote words off", "content=#引号(\\w+)", "<meta content=\"abc\">", false, true, 0, ""},
        {"dot stops at LF", "<meta.+charset=(\\w+)", "<meta\ncharset=gbk", false, true, 0, ""},
        {"dot stops at CR", "<meta.+charset=(\\w+)", "<meta \r charset=gbk", false, true, 0, ""},
        {"dot on one line", "<meta.+charset=(\\w+)", "x\n<meta a charset=gbk", false, true, 1,
         "gbk"},
        {"word is ASCII", "(\\w+)", "收款abc", false, true, 1, "abc"},
        {"empty subject", "a", "", false, true, 0, ""},
    };
    for (const auto& c : cases) {
        RegexMatcher regex;
        // A fresh matcher per case, with the flags spelled out as the defaults: case folded,
        // multiline on, every match kept.
        EXPECT_EQ(regex.search(c.pattern, c.subject, false, true, true, c.quote_words), c.ok)
            << c.name;
        EXPECT_EQ(regex.match_count(), c.count) << c.name;
        EXPECT_EQ(regex.submatch_text(1, 1), c.group1) << c.name;
    }
}

TEST(RegexMatcher, OptionsChangeCaseLinesAndCount) {
    RegexMatcher regex;
    // A true third argument makes the search case-sensitive, so only the lower-case abc counts.
    // The default folds case and finds both.
    ASSERT_TRUE(regex.search("abc", "xABCx abc", true));
    EXPECT_EQ(regex.match_count(), 1);
    ASSERT_TRUE(regex.search("abc", "xABCx abc"));
    EXPECT_EQ(regex.match_count(), 2);

    // In multiline mode ^ matches after each LF, and the next check shows $ matching before the CR
    // of a CR LF pair. With multiline off, ^ holds only at the subject start, where "a" stands.
    ASSERT_TRUE(regex.search("^b", "a\r\nb\nb"));
    EXPECT_EQ(regex.match_count(), 2);
    ASSERT_TRUE(regex.search("^b", "a\r\nb\nb", false, false));
    EXPECT_EQ(regex.match_count(), 0);
    ASSERT_TRUE(regex.search("a$", "a\r\na", false, true));
    EXPECT_EQ(regex.match_count(), 2);

    // A false fifth argument keeps only the first match.
    ASSERT_TRUE(regex.search("\\d", "1 2 3", false, true, false));
    EXPECT_EQ(regex.match_count(), 1);
    EXPECT_EQ(regex.match_text(1), "1");
}

TEST(RegexMatcher, NeverStartsOnATrailByte) {
    // "朂" is 0x96 0x40 in GBK: its trail byte reads as "@". 0x81 0x61 has an "a" as trail.
    RegexMatcher regex;
    ASSERT_TRUE(regex.search("@", "\x96\x40"));
    EXPECT_EQ(regex.match_count(), 0);

    int position = 0;
    // The @ that is a trail byte is skipped, so the two matches are the x at byte 2 and the real @
    // at byte 3.
    ASSERT_TRUE(regex.search("[@x]", "\x96\x40x@"));
    ASSERT_EQ(regex.match_count(), 2);
    EXPECT_EQ(regex.match_text(1, &position), "x");
    EXPECT_EQ(position, 2);
    EXPECT_EQ(regex.match_text(2, &position), "@");
    EXPECT_EQ(position, 3);

    ASSERT_TRUE(regex.search("A", "\x81\x61"));
    EXPECT_EQ(regex.match_count(), 0);
    // After a match that ends inside a character the search resumes at the next character.
    ASSERT_TRUE(regex.search("[\\x81-\\xfe]|a", "\x81\x61"
                                                "a"));
    // The class matches the lead byte alone at 0. The next attempt starts at byte 2, past the
    // trail "a", so the second match is the "a" at 2.
    ASSERT_EQ(regex.match_count(), 2);
    EXPECT_EQ(regex.match_text(2, &position), "a");
    EXPECT_EQ(position, 2);
}

TEST(RegexMatcher, GivesByteOffsetsOfMatchesAndGroups) {
    RegexMatcher regex;
    const Text subject = "收款金额：￥0.01元，收款金额：￥12.50元";
    ASSERT_TRUE(regex.search("￥([0-9]+)\\.([0-9]+)", subject));
    ASSERT_EQ(regex.match_count(), 2);
    EXPECT_EQ(regex.submatch_count(), 2);
    int position = -1;
    EXPECT_EQ(regex.match_text(2, &position), "￥12.50");
    EXPECT_EQ(position, 30); // 收款金额： is ten bytes, ￥ two
    // Match number comes first, then group number, both counting from 1. Group 1 of the second
    // match starts two bytes into it, just past ￥.
    EXPECT_EQ(regex.submatch_text(2, 1, &position), "12");
    EXPECT_EQ(position, 32);
    EXPECT_EQ(subject.substr(32, 2), "12");
    // Ten bytes of text, two of ￥, then "0" and "." put group 2 of the first match at 10 + 2 + 1 +
    // 1 = 14.
    EXPECT_EQ(regex.submatch_text(1, 2, &position), "01");
    EXPECT_EQ(position, 14);
    EXPECT_EQ(subject.substr(14, 2), "01");
}

TEST(RegexMatcher, OutOfRangeReadsAreEmpty) {
    RegexMatcher regex;
    int position = 0;
    EXPECT_EQ(regex.pattern(), "");
    EXPECT_EQ(regex.match_text(1, &position), "");
    // Before any search there are no matches, and any read gives -2 as the position.
    EXPECT_EQ(position, -2);
    EXPECT_EQ(regex.submatch_count(), 0);

    ASSERT_TRUE(regex.search("(a)|(b)", "b"));
    const struct {
        int match;
        int group;
    } cases[] = {{0, 1}, {2, 1}, {1, 0}, {1, 3}, {-1, -1}, {1, 1}}; // group 1 took no part
    for (const auto& c : cases) {
        position = 0;
        EXPECT_EQ(regex.submatch_text(c.match, c.group, &position), "") << c.match << c.group;
        EXPECT_EQ(position, -2) << c.match << c.group;
    }
    // The group that did take part reads normally, at byte 0.
    EXPECT_EQ(regex.submatch_text(1, 2, &position), "b");
    EXPECT_EQ(position, 0);
    EXPECT_EQ(regex.match_text(0), "");
    EXPECT_EQ(regex.match_text(2), "");
}

TEST(RegexMatcher, FailedSearchForgetsEarlierMatches) {
    RegexMatcher regex;
    ASSERT_TRUE(regex.search("a", "aaa"));
    // A pattern that does not compile returns false but still becomes pattern(). It also drops the
    // earlier matches, so replace has nothing to work on and gives an empty string.
    EXPECT_FALSE(regex.search("a(", "aaa"));
    EXPECT_EQ(regex.pattern(), "a(");
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.match_text(1), "");
    EXPECT_EQ(regex.replace("x"), "");
}

TEST(RegexMatcher, RunawayBacktrackingAnswersFalse) {
    RegexMatcher regex;
    // Nested quantifiers over 40 a's and a failing end take exponentially many steps. The matcher
    // gives up and reports false with no matches.
    EXPECT_FALSE(regex.search("(a+)+$", Text(40, 'a') + "!"));
    EXPECT_EQ(regex.match_count(), 0);
}

TEST(RegexMatcher, PatternHoldsQuoteWordsReplaced) {
    RegexMatcher regex;
    // With the sixth argument true, #引号 in the pattern becomes a double quote before compiling,
    // and pattern() returns the replaced text. Without it the marker stays literal.
    ASSERT_TRUE(regex.search("a=#引号", "a=\"", false, true, true, true));
    EXPECT_EQ(regex.pattern(), "a=\"");
    ASSERT_TRUE(regex.search("a=#引号", "a=\""));
    EXPECT_EQ(regex.pattern(), "a=#引号");
}

struct ReplaceCase {
    const char* pattern;
    const char* subject;
    bool global;
    const char* replacement;
    const char* expected;
};

TEST(RegexMatcher, ReplacesMatchesWithGroupReferences) {
    const ReplaceCase cases[] = {
        {"(\\w+)@(\\w+)", "a@b c@d", true, "$2@$1", "b@a d@c"},
        {"(\\w+)@(\\w+)", "a@b c@d", false, "$2@$1", "b@a c@d"},
        {"\\d+", "x1y22", true, "<$&>", "x<1>y<22>"},
        {"\\d", "a1", true, "$$$0$x$", "a$$0$x$"}, // "$$" is one "$"; others stay as written
        {"(a)|(b)", "ab", true, "[$1$2$3]", "[a$3][b$3]"}, // no group 3: kept as written
        {"x*", "ab", true, "-", "-a-b-"},
        {"x*", "收", true, "-", "-收-"}, // empty matches step over whole characters
        {"元", "一元二元", true, "块", "一块二块"},
        {"z", "abc", true, "y", "abc"},
    };
    for (const auto& c : cases) {
        RegexMatcher regex;
        // replace works from the matches the search kept, so a non-global search changes only the
        // first one. $& is the whole match and $1 and up are groups. Empty matches of x* fall at
        // every character boundary.
        ASSERT_TRUE(regex.search(c.pattern, c.subject, false, true, c.global)) << c.pattern;
        EXPECT_EQ(regex.replace(c.replacement), c.expected) << c.pattern << " " << c.replacement;
    }
}

} // namespace
} // namespace qinghe
