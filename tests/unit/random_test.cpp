/*
 * Checks the random helpers by drawing many values and testing the sets they form. random_int
 * stays inside inclusive bounds and reaches every value, and a high of zero widens the range to
 * the generator's 15 bits. random_digits and random_alnum give strings of the asked length from
 * the right alphabet. Back-to-back 15-digit draws go into a set, so any repeat would shrink its
 * size.
 */
#include "util/random.h"

#include <gtest/gtest.h>
#include <set>

namespace qinghe {
namespace {

TEST(Random, IntStaysWithinBounds) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = random_int(48, 57);
        ASSERT_GE(v, 48);
        ASSERT_LE(v, 57);
        seen.insert(v);
    }
    // Across 2000 draws over ten values, seeing all ten shows both ends of the inclusive range can
    // come up.
    EXPECT_EQ(seen.size(), 10u); // every value turns up
    EXPECT_EQ(random_int(5, 5), 5);
    std::set<int> negative;
    for (int i = 0; i < 200; ++i) {
        negative.insert(random_int(-3, -1));
    }
    EXPECT_EQ(negative, (std::set<int>{-3, -2, -1}));
}

TEST(Random, AHighOfZeroStandsForTheLargestInteger) {
    // Read literally, random_int(0, 0) could only give 0; as the widest range it spreads over
    // the generator's 15 bits.
    std::set<int> seen;
    for (int i = 0; i < 200; ++i) {
        const int v = random_int(0, 0);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
        seen.insert(v);
    }
    // More than 100 distinct values in 200 draws rules out a narrow range, and a largest value
    // above 255 shows the spread goes past one byte.
    EXPECT_GT(seen.size(), 100u);
    EXPECT_GT(*seen.rbegin(), 255);
}

TEST(Random, DigitsAndAlnumHaveTheRequestedLengthAndAlphabet) {
    const Text digits = random_digits(15);
    ASSERT_EQ(digits.size(), 15u);
    for (char c : digits) {
        EXPECT_TRUE(c >= '0' && c <= '9') << digits;
    }
    const Text alnum = random_alnum(400);
    ASSERT_EQ(alnum.size(), 400u);
    bool digit = false, upper = false, lower = false;
    for (char c : alnum) {
        digit |= c >= '0' && c <= '9';
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(digit && upper && lower);
    EXPECT_EQ(random_digits(0), "");
}

TEST(Random, SuccessiveDrawsDiffer) {
    // Device ids are drawn back to back; they must not repeat.
    std::set<Text> ids;
    for (int i = 0; i < 100; ++i) {
        ids.insert(random_digits(15));
    }
    EXPECT_EQ(ids.size(), 100u);
}

} // namespace
} // namespace qinghe
