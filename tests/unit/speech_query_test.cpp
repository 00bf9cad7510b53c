#include "speech/speech_client.h"

#include <gtest/gtest.h>

namespace qinghe {
namespace {

TEST(SpeechQuery, EveryByteOfTheTextIsEncodedAndTheRestKeepsItsOrder) {
    struct Case {
        Text text;
        Text token;
        Text cuid;
        int voice;
        Text query;
    } cases[] = {
        {"元", "24.abc", "Ab3dE6gH9j", 3,
         "tex=%E5%85%83&tok=24.abc&cuid=Ab3dE6gH9j&ctp=1&lan=zh&vol=5&per=3"},
        // Letters, digits and the marks a URL could keep are encoded too.
        {"a1.-~", "t", "c", 0, "tex=%61%31%2E%2D%7E&tok=t&cuid=c&ctp=1&lan=zh&vol=5&per=0"},
        {"微信收款12.50元", "t", "c", 5,
         "tex=%E5%BE%AE%E4%BF%A1%E6%94%B6%E6%AC%BE%31%32%2E%35%30%E5%85%83&tok=t&cuid=c&ctp=1&"
         "lan=zh&vol=5&per=5"},
        // Characters that would split or change the query cannot leak into it.
        {" &=+%?#", "t", "c", 1, "tex=%20%26%3D%2B%25%3F%23&tok=t&cuid=c&ctp=1&lan=zh&vol=5&per=1"},
        {"", "", "c", 4, "tex=&tok=&cuid=c&ctp=1&lan=zh&vol=5&per=4"},
        {"x", "t", "c", 103, "tex=%78&tok=t&cuid=c&ctp=1&lan=zh&vol=5&per=103"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speech_query(c.text, c.token, c.cuid, c.voice), c.query) << c.query;
    }
}

} // namespace
} // namespace qinghe
