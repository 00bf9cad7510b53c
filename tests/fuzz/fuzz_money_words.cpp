// Amount texts: read_amount, money_words and amount_to_speech on any text, and money_words on
// any double (the first eight bytes of the input).

#include "fuzz_input.h"
#include "payments/money_words.h"

#include <cstring>

using namespace qinghe;

namespace {

// Whether `words` is a sequence of the double-byte characters in `allowed`.
bool only_words(std::string_view words, std::string_view allowed) {
    if (words.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < words.size(); i += 2) {
        bool found = false;
        for (std::size_t k = 0; k + 1 < allowed.size(); k += 2) {
            found = found || words.substr(i, 2) == allowed.substr(k, 2);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view money_characters = "零一二三四五六七八九十百千万亿元角分整溢出";
constexpr std::string_view speech_characters = "零一二三四五六七八九十百千万亿点溢出";

void check_words(double value) {
    const Text words = money_words(value);
    fuzz::check(!words.empty(), "money_words is never empty");
    fuzz::check(only_words(words, money_characters), "money_words writes only money words");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    check_words(read_amount(text));

    const Text speech = amount_to_speech(text);
    fuzz::check(!speech.empty(), "amount_to_speech is never empty");
    fuzz::check(only_words(speech, speech_characters), "amount_to_speech writes only numerals");

    if (size >= sizeof(double)) {
        double value = 0.0;
        std::memcpy(&value, data, sizeof value);
        check_words(value);
    }
    return 0;
}
