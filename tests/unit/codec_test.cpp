#include "util/codec.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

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

TEST(Codec, AsciiIsTheSameInBothDirections) {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) {
        ascii.push_back(static_cast<char>(c));
    }
    EXPECT_TRUE(is_ascii(ascii));
    EXPECT_EQ(gbk_to_utf8(ascii), ascii);
    EXPECT_EQ(utf8_to_gbk(std::string_view(ascii)), ascii);
    // A zero byte is a character like any other from GBK, and the end of the text from UTF-8,
    // whether it comes before or after the first character that needs converting.
    EXPECT_EQ(gbk_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(gbk_to_utf8(std::string("\xD4\xAA\0b", 4)), std::string("\xE5\x85\x83\0b", 5));
    EXPECT_EQ(utf8_to_gbk(std::string_view("a\0\xE5\x85\x83", 5)), "a");
    EXPECT_EQ(utf8_to_gbk(std::string_view("\xE5\x85\x83\0b", 5)), "\xD4\xAA");
}

TEST(Codec, ByteEightyIsNotAscii) {
    EXPECT_FALSE(is_ascii("abc\x80"));
    // 0x80 is the euro sign in GBK; alone it is no UTF-8 character.
    EXPECT_EQ(gbk_to_utf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(gbk_to_utf8("abcdefgh\x80"), "abcdefgh\xE2\x82\xAC");
    EXPECT_EQ(utf8_to_gbk(std::string_view("abcdefgh\x80")), "abcdefgh?");
}

TEST(Codec, FirstCharacterToConvertMayStandAnywhere) {
    // Every position within and around the words the ASCII scan reads at once, in both
    // directions, with ASCII before and after the character.
    for (std::size_t before = 0; before <= 17; ++before) {
        for (std::size_t after : {0, 1, 7, 8, 9}) {
            const std::string head(before, 'a');
            const std::string tail(after, 'z');
            const std::string gbk = head + "\xD4\xAA" + tail;
            const std::string utf8 = head + "\xE5\x85\x83" + tail;
            EXPECT_FALSE(is_ascii(gbk)) << before << "," << after;
            EXPECT_EQ(gbk_to_utf8(gbk), utf8) << before << "," << after;
            EXPECT_EQ(utf8_to_gbk(std::string_view(utf8)), gbk) << before << "," << after;
        }
    }
}

TEST(Codec, LongTextsConvertWhole) {
    const std::string ascii(10000, 'x');
    EXPECT_EQ(gbk_to_utf8(ascii + "\xD4\xAA"), ascii + "\xE5\x85\x83");
    EXPECT_EQ(utf8_to_gbk(std::string_view(ascii + "\xE5\x85\x83")), ascii + "\xD4\xAA");
    // Many characters that grow threefold, and many that cannot be converted.
    std::string euros;
    std::string euros_utf8;
    std::string unconvertible;
    for (int i = 0; i < 5000; ++i) {
        euros += "\x80";
        euros_utf8 += "\xE2\x82\xAC";
        unconvertible += "\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(gbk_to_utf8(euros), euros_utf8);
    EXPECT_EQ(utf8_to_gbk(std::string_view(unconvertible)), std::string(5000, '?'));
}

TEST(Codec, TextAroundLongAsciiStretchesConvertsAsOneText) {
    // Long stretches of ASCII are copied rather than converted; what stands next to them must
    // come out as if the whole text had been converted at once.
    const std::string a20(20, 'a');
    struct Case {
        std::string gbk;
        std::string utf8;
    } from_gbk[] = {
        // The first byte of the stretch is the trail byte of the character before it.
        {"\x81@" + a20, "\xE4\xB8\x82" + a20},
        {"\xD4\xAA\x81" + a20, "\xE5\x85\x83\xE4\xB9\xA4" + a20.substr(1)},
        // A byte that starts no character, then the stretch.
        {"\xD4\xAA\xFF" + a20, "\xE5\x85\x83?" + a20},
        // A lead byte with nothing after it.
        {a20 + "\xD4", a20 + "?"},
    };
    for (const Case& c : from_gbk) {
        EXPECT_EQ(gbk_to_utf8(c.gbk), c.utf8) << testing::PrintToString(c.gbk);
    }
    struct Utf8Case {
        std::string utf8;
        std::string gbk;
    } from_utf8[] = {
        // A sequence cut off by the stretch is malformed byte by byte...
        {"\xE5\x85" + a20, "??" + a20},
        {"\xF0\x9F\x98" + a20 + "\xE5\x85\x83", "???" + a20 + "\xD4\xAA"},
        // ...and one cut off by the end of the text is one "?".
        {a20 + "\xE5\x85", a20 + "?"},
    };
    for (const Utf8Case& c : from_utf8) {
        EXPECT_EQ(utf8_to_gbk(std::string_view(c.utf8)), c.gbk) << testing::PrintToString(c.utf8);
    }
}

TEST(Codec, FailedConversionLeavesNothingForTheNext) {
    // A sequence cut off at the end, then texts that start with what would complete it.
    EXPECT_EQ(utf8_to_gbk(std::string_view("\xE5\x85")), "?");
    EXPECT_EQ(utf8_to_gbk(std::string_view("\x83")), "?");
    EXPECT_EQ(utf8_to_gbk(std::string_view("\xE5\x85\x83")), "\xD4\xAA");
    EXPECT_EQ(gbk_to_utf8("\xD4"), "?");
    EXPECT_EQ(gbk_to_utf8("\xAA"), "?");
    EXPECT_EQ(gbk_to_utf8("\xD4\xAA"), "\xE5\x85\x83");
}

TEST(Codec, ThreadsConvertAtTheSameTime) {
    struct Case {
        std::string gbk;
        std::string utf8;
    };
    // Long texts, so that the threads' conversions overlap.
    std::string long_gbk;
    std::string long_utf8;
    for (int i = 0; i < 500; ++i) {
        long_gbk += "收款金额：￥12.50";
        long_utf8 += utf8_bytes(u8"收款金额：￥12.50");
    }
    const std::vector<Case> cases = {
        {long_gbk, long_utf8},
        {"收款金额：￥12.50", std::string(utf8_bytes(u8"收款金额：￥12.50"))},
        {std::string(300, 'q') + "元", std::string(300, 'q') + "\xE5\x85\x83"},
        {"plain ascii", "plain ascii"},
        {"a?b?c", "a\xF0\x9F\x98\x80"
                  "b\xE0\xB8\x81"
                  "c"},
    };
    constexpr int threads = 4;
    constexpr int rounds = 1000;
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&cases, &failures, t] {
            for (int round = 0; round < rounds; ++round) {
                const Case& c = cases[static_cast<std::size_t>(round + t) % cases.size()];
                const bool to_gbk = utf8_to_gbk(std::string_view(c.utf8)) == c.gbk;
                // The text with question marks does not convert back to what it came from.
                const bool to_utf8 = contains(c.gbk, "?") || gbk_to_utf8(c.gbk) == c.utf8;
                failures[static_cast<std::size_t>(t)] += to_gbk && to_utf8 ? 0 : 1;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, std::vector<int>(threads, 0));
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
