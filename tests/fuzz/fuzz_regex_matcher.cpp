// RegexMatcher with pattern, subject and replacement from the input; the first byte picks the
// options. Every search must end (libFuzzer's -timeout catches one that does not).

#include "fuzz_input.h"
#include "util/regex_matcher.h"

using namespace qinghe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t options = data[0];
    const auto field = fuzz::fields(data + 1, size - 1, 3);

    RegexMatcher matcher;
    const bool ran =
        matcher.search(field[0], field[1], options & 1, options & 2, options & 4, options & 8);
    const int matches = matcher.match_count();
    fuzz::check(ran || matches == 0, "a failed search has no matches");
    const int groups = matcher.submatch_count();
    for (int m = 0; m <= matches + 1; ++m) {
        int position = 0;
        const Text text = matcher.match_text(m, &position);
        fuzz::check(position == -2 ||
                        (position >= 0 &&
                         static_cast<std::size_t>(position) + text.size() <= field[1].size()),
                    "a match lies inside the subject");
        for (int g = 0; g <= groups + 1 && g < 12; ++g) {
            (void)matcher.submatch_text(m, g, &position);
        }
    }
    (void)matcher.pattern();
    (void)matcher.replace(field[2]);
    return 0;
}
