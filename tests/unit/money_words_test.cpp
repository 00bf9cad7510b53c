#include "payments/money_words.h"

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

// Every amount a cashier might meet: zeros between digits, tens, the 万 and 亿 groups, the
// rounding of half fen, the largest amount and the first one past it.
const AmountCase amount_cases[] = {
    {"0", "零", "零点零"},
    {"0.01", "一分", "零点零一"},
    {"0.05", "五分", "零点零五"},
    {"0.4", "四角整", "零点四"},
    {"0.45", "四角五分", "零点四五"},
    {"0.015", "二分", "零点零二"},
    {"0.285", "二角九分", "零点二九"},
    {"1.005", "一元零一分", "一点零一"},
    {"0.004", "零", "零点零"},
    {"1", "一元整", "一"},
    {"1.5", "一元五角整", "一点五"},
    {"2.05", "二元零五分", "二点零五"},
    {"10", "一十元整", "一十"},
    {"10.05", "一十元零五分", "一十点零五"},
    {"10.5", "一十元零五角整", "一十点五"},
    {"10.55", "一十元零五角五分", "一十点五五"},
    {"12.30", "一十二元三角整", "一十二点三"},
    {"12.03", "一十二元零三分", "一十二点零三"},
    {"12.34", "一十二元三角四分", "一十二点三四"},
    {"100.00", "一百元整", "一百"},
    {"100.05", "一百元零五分", "一百点零五"},
    {"100.5", "一百元零五角整", "一百点五"},
    {"101", "一百零一元整", "一百零一"},
    {"110", "一百一十元整", "一百一十"},
    {"10010", "一万零一十元整", "一万零一十"},
    {"100005", "一十万零五元整", "一十万零五"},
    {"123456.78", "一十二万三千四百五十六元七角八分", "一十二万三千四百五十六点七八"},
    {"1000000", "一百万元整", "一百万"},
    {"100000000", "一亿元整", "一亿"},
    {"9999999999999.99", "九万九千九百九十九亿九千九百九十九万九千九百九十九元九角九分",
     "九万九千九百九十九亿九千九百九十九万九千九百九十九点九九"},
    {"10000000000000", "溢出", "零点溢出"},
    {"", "零", "零点零"},
    {"abc", "零", "零点零"},
};

TEST(MoneyWords, ReadsEveryAmountInWordsAndAloud) {
    for (const auto& c : amount_cases) {
        EXPECT_EQ(money_words(read_amount(c.text)), c.words) << c.text;
        EXPECT_EQ(amount_to_speech(c.text), c.spoken) << c.text;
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
