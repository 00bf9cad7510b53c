#include "util/codec.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

TEST(Codec, Utf8AndGbkRoundTrip) {
    EXPECT_EQ(utf8_to_gbk(utf8_bytes(u8"元")), "\xD4\xAA");
    EXPECT_EQ(gbk_to_utf8("\xD4\xAA"), "\xE5\x85\x83");
    EXPECT_EQ(utf8_to_gbk(gbk_to_utf8("收款金额：￥12.50")), "收款金额：￥12.50");
    EXPECT_EQ(utf8_to_gbk(std::string_view("")), "");
    EXPECT_EQ(gbk_to_utf8(""), "");
}

TEST(Codec, CharactersGbkCannotHoldBecomeQuestionMarks) {
    // U+1F600 and U+0E01 (Thai) have no GBK form; the text around them survives.
    EXPECT_EQ(utf8_to_gbk(std::string_view("a\xF0\x9F\x98\x80"
                                           "b\xE0\xB8\x81"
                                           "c")),
              "a?b?c");
    // Malformed UTF-8 (a lone continuation byte, a cut-off sequence) becomes "?" too.
    EXPECT_EQ(utf8_to_gbk(std::string_view("a\x80"
                                           "b")),
              "a?b");
    EXPECT_EQ(utf8_to_gbk(std::string_view("a\xE5\x85")), "a?");
    // A lone GBK lead byte at the end cannot be converted back.
    EXPECT_EQ(gbk_to_utf8("a\xD4"), "a?");
}

TEST(Codec, Utf8ToGbkEndsAtZeroByte) {
    const std::string with_nul("ab\0cd", 5);
    EXPECT_EQ(utf8_to_gbk(std::string_view(with_nul)), "ab");
    EXPECT_EQ(utf8_to_gbk(Bytes{'o', 'k'}), "ok");
}

TEST(UrlEncode, EncodesAsTheFlagsSay) {
    struct Case {
        const char* text;
        bool keep;
        bool utf8;
        const char* expected;
    } cases[] = {
        {"a b", true, false, "a%20b"},
        {"a b", false, false, "%61%20%62"},
        {"元", true, true, "%E5%85%83"},
        {"元", true, false, "%D4%AA"},
        {"/_~@|-.Az9", true, true, "%2F%5F%7E%40%7C-.Az9"},
        {"ab", false, true, "%61%62"},
        {"", true, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_encode(c.text, c.keep, c.utf8), c.expected) << c.text;
    }
}

TEST(Base64, DecodesWithItsPaddingRules) {
    struct Case {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"QUJD", to_bytes("ABC")},
        {"QUI=", to_bytes("AB")},
        {"QQ==", to_bytes("A")},
        {"QQ", bytes_of({0x41, 0x00, 0x00})}, // short text reads as if padded with "A"
        {"QU\r\nJD", to_bytes("ABC")},
        {" QU　JD ", to_bytes("ABC")},
        {"", Bytes{}},
        {"aGVsbG8gd29ybGQ=", to_bytes("hello world")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_decode(c.text), c.expected) << c.text;
    }
}

TEST(Base64, GroupStoppedEarlyKeepsThePreviousGroupsValues) {
    // The middle group stops at "=": its third and fourth values are still those of "QUJD"
    // ("J" and "D"), so it decodes to "ABC" again.
    EXPECT_EQ(base64_decode("QUJDQU=AQUJD"), to_bytes("ABCABCABC"));
    // A last group that stops at its second character drops three bytes.
    EXPECT_EQ(base64_decode("QUJDQ==="), to_bytes("ABC"));
}

} // namespace
} // namespace qinghe
