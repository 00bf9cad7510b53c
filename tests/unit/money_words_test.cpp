#include "payments/money_words.h"
#include "support/test_paths.h"
#include "util/codec.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace qinghe {
namespace {

struct AmountCase {
    const char* text;
    const char* words;
    const char* spoken;
};

TEST(MoneyWords, ReadsEveryAmountInWordsAndAloud) {
    // Every amount a cashier might meet, shared with the command-line tool's test.
    const auto rows = test::read_table("spoken_amounts.tsv");
    ASSERT_GE(rows.size(), 30u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        const Text amount = utf8_to_gbk(row[0]);
        EXPECT_EQ(money_words(read_amount(amount)), utf8_to_gbk(row[1])) << row[0];
        EXPECT_EQ(amount_to_speech(amount), utf8_to_gbk(row[2])) << row[0];
    }
}

TEST(MoneyWords, GroupWordsStandWhenTheirOwnDigitIsZero) {
    const AmountCase cases[] = {
        {"20", "二十元整", "二十"},
        {"1000.01", "一千元零一分", "一千点零一"},
        {"20000000", "二千万元整", "二千万"},      // 万 written at the tens of millions
        {"100000000000", "一千亿元整", "一千亿"},  // 亿 written at 10^11
        {"1000000000000", "一万亿元整", "一万亿"}, // position 14 carries 万 itself
        {"100000001", "一亿零一元整", "一亿零一"}, // an empty 万 group leaves one 零
        {"1010101.01", "一百零一万零一百零一元零一分", "一百零一万零一百零一点零一"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(money_words(read_amount(c.text)), c.words) << c.text;
        EXPECT_EQ(amount_to_speech(c.text), c.spoken) << c.text;
    }
}

TEST(MoneyWords, NegativeInfiniteAndNanValues) {
    EXPECT_EQ(money_words(-12.34), "一十二元三角四分");
    EXPECT_EQ(money_words(std::numeric_limits<double>::infinity()), "溢出");
    EXPECT_EQ(money_words(-std::numeric_limits<double>::infinity()), "溢出");
    EXPECT_EQ(money_words(std::numeric_limits<double>::quiet_NaN()), "溢出");
    EXPECT_EQ(money_words(9999999999999.994),
              "九万九千九百九十九亿九千九百九十九万九千九百九十九元九角九分");
    EXPECT_EQ(money_words(9999999999999.996), "溢出"); // rounds up past the largest amount
}

struct ReadCase {
    const char* text;
    double value;
};

TEST(ReadAmount, ReadsLikeAtofInTheCLocale) {
    const ReadCase cases[] = {
        {"12.30", 12.30},
        {"  \t12.5元", 12.5}, // leading white space skipped, text after the number ignored
        {"+3", 3.0},
        {"-2.5", -2.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e2", 100.0},
        {"1.5E+1x", 15.0},
        {"2e", 2.0}, // an exponent without digits is not part of the number
        {"2e+", 2.0},
        {"12,34", 12.0}, // no decimal comma whatever the locale
        {".", 0.0},
        {"-", 0.0},
        {"abc", 0.0},
        {"", 0.0},
        {"inf", 0.0}, // only decimal numbers: no infinity, NaN or hexadecimal forms
        {"nan", 0.0},
        {"0x1p3", 0.0},
        {"0x10", 0.0},
        {"１２．３０", 12.30}, // full-width digits and point
        {"　１２", 12.0},      // full-width space
        {"－５", -5.0},
        {"￥12", 0.0}, // A3A4 is the full-width dollar sign: not a number
        {"收12", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(read_amount(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(read_amount("1e400")));
    EXPECT_EQ(amount_to_speech("1e400"), "零点溢出");
    EXPECT_EQ(amount_to_speech("inf"), "零点零");
    EXPECT_EQ(amount_to_speech("１２．３０"), "一十二点三");
}

TEST(ReadAmount, FullWidthSignsReadAsTheirAsciiForms) {
    // A1AB (～) reads as "~" and A1EE/A1EF (☆★) as "*": none of them starts a number.
    EXPECT_DOUBLE_EQ(read_amount("\xA1\xAB"
                                 "1"),
                     0.0);
    EXPECT_DOUBLE_EQ(read_amount("\xA1\xEE"
                                 "1"),
                     0.0);
    EXPECT_DOUBLE_EQ(read_amount("1\xA1\xEF"), 1.0);
    // A full-width "e" (A3E5) joins the exponent like the ASCII letter.
    EXPECT_DOUBLE_EQ(read_amount("1\xA3\xE5"
                                 "2"),
                     100.0);
}

} // namespace
} // namespace qinghe
