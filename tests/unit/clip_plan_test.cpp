/*
 * Tests that plan_clips splits spoken texts into the clips a voice has learned. A payment
 * announcement built by announcement_text from an amount string must split into the fixed opening
 * clip, one clip per word of the spoken amount, and the fixed closing clip. The shell's fixed
 * sentences are single clips, and any other text yields no plan. The coverage test builds a wide
 * spread of amounts, malformed ones included, and checks that every clip of every plan is in
 * clip_texts(). That list must itself hold no duplicates and must contain every word from
 * spoken_amount_words().
 */
#include "payments/money_words.h"
#include "payments/payment_notice.h"
#include "shell/greeting.h"
#include "speech/clip_plan.h"
#include "support/test_paths.h"
#include "util/codec.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace qinghe {
namespace {

TEST(ClipPlan, APaymentIsItsOpeningTheWordsOfItsAmountAndItsClosing) {
    struct Case {
        const char* amount;
        std::vector<Text> words;
    };
    // Each case lists only the amount words between the opening and the closing; the last two show
    // that an amount past the range and a text with no number still get a full plan.
    const std::vector<Case> cases = {
        {"12.50", {"一", "十", "二", "点", "五"}},
        {"36.00", {"三", "十", "六"}},
        {"0.01", {"零", "点", "零", "一"}},
        {"8.00", {"八"}},
        {"100.09", {"一", "百", "点", "零", "九"}},
        {"10005.3", {"一", "万", "零", "五", "点", "三"}},
        {"120000000", {"一", "亿", "二", "千", "万"}},
        {"99999999999999", {"零", "点", "溢出"}},
        {"no number", {"零", "点", "零"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        std::vector<Text> expected{"微信收款到账、"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        expected.push_back("，欢迎再次光临！");
        // amount_to_speech is printed only on failure, to show the words the conversion itself
        // produced.
        EXPECT_EQ(plan_clips(announcement_text(c.amount)), expected) << amount_to_speech(c.amount);
    }
}

TEST(ClipPlan, FixedSentencesAreClipsOfTheirOwnAndOtherTextsHaveNoPlan) {
    for (const std::string_view sentence :
         {welcome_text, restarted_text, voice_sample_text, dropped_text}) {
        // A fixed sentence maps to exactly one clip, the sentence itself.
        EXPECT_EQ(plan_clips(Text(sentence)), std::vector<Text>{Text(sentence)});
    }
    for (const Text& text : std::vector<Text>{
             "", "你好", "微信收款到账、，欢迎再次光临！", "微信收款到账、一二x，欢迎再次光临！",
             "微信收款到账、一十二点五", "一十二点五，欢迎再次光临！"}) {
        // These texts lack the opening or the closing, or put a non-amount character such as "x"
        // between them, so plan_clips returns an empty optional.
        EXPECT_FALSE(plan_clips(text)) << text;
    }
}

// Every text the amount conversion can produce is said with the clips a voice learns.
TEST(ClipPlan, EveryAmountTextIsCoveredByTheClips) {
    const std::vector<Text> learned = clip_texts();
    const std::set<Text> clip_set(learned.begin(), learned.end());
    // Equal sizes mean the set dropped nothing, so no clip text appears twice in clip_texts().
    EXPECT_EQ(clip_set.size(), learned.size()) << "a clip is learned twice";
    for (const std::string_view word : spoken_amount_words()) {
        EXPECT_TRUE(clip_set.count(Text(word))) << word;
    }
    std::vector<std::string> amounts;
    // Every amount up to 200 yuan, then a spread of larger ones.
    for (long long fen = 0; fen <= 2000000000; fen += fen < 20000 ? 1 : 99991) {
        amounts.push_back(std::to_string(fen / 100) + "." + std::to_string(fen / 10 % 10) +
                          std::to_string(fen % 10));
    }
    // Every position of a large amount with each digit, zeros in between, and the overflow.
    std::string digits = "1";
    // The variable digits is "1" followed by length-1 zeros, and each digit replaces its first
    // character, with 0 using 1. For length 3 and digit 5 this pushes "500", "500.05" and "5" +
    // "7" + "00" + ".5" = "5700.5".
    for (int length = 1; length <= 16; ++length, digits += "0") {
        for (const char digit : std::string("1234567890")) {
            std::string amount = digits;
            amount[0] = digit == '0' ? '1' : digit;
            amounts.push_back(amount);
            amounts.push_back(amount + ".05");
            amounts.push_back(amount.substr(0, amount.size() / 2) + "7" +
                              amount.substr(amount.size() / 2) + ".5");
        }
    }
    for (const auto& row : test::read_table("spoken_amounts.tsv")) {
        amounts.push_back(utf8_to_gbk(row.at(0)));
    }
    amounts.insert(amounts.end(),
                   {"9999999999999.99", "10000000000000", "-5", "1e300", "", "abc", "１２．５"});
    for (const std::string& amount : amounts) {
        const std::optional<std::vector<Text>> plan = plan_clips(announcement_text(amount));
        // ASSERT ends the test at the first amount that has no plan or uses an unlearned clip.
        ASSERT_TRUE(plan) << amount;
        for (const Text& clip : *plan) {
            ASSERT_TRUE(clip_set.count(clip)) << amount;
        }
    }
}

} // namespace
} // namespace qinghe
