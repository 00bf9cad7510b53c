// The GBK text helpers on any text and markers.

#include "fuzz_input.h"
#include "util/text.h"

using namespace qinghe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four fields: the text, and three markers a, b and c used as search and replacement texts.
    const auto field = fuzz::fields(data, size, 4);
    const std::string_view text = field[0];
    const std::string_view a = field[1];
    const std::string_view b = field[2];
    const std::string_view c = field[3];

    fuzz::check(text_between(text, a, b).size() <= text.size(), "text_between cuts the text");
    const Text before = text_before_first(text, a);
    // before and after must be real prefixes and suffixes of text, not rebuilt strings.
    fuzz::check(text.starts_with(before), "text_before_first is a prefix");
    const Text after = text_after_last(text, a);
    fuzz::check(text.ends_with(after), "text_after_last is a suffix");

    (void)replace_pairs(text, {{a, b}});
    (void)replace_pairs(text, {{a, b}, {b, c}});
    (void)replace_all(text, a, b);

    const auto pieces = split_text(text, a);
    std::size_t piece_bytes = 0;
    for (const Text& piece : pieces) {
        piece_bytes += piece.size();
    }
    // The pieces together are never longer than the text, because the separators between them are
    // dropped.
    fuzz::check(piece_bytes <= text.size(), "split_text pieces come from the text");
    (void)join_text(pieces, b);

    const Text trimmed = trim_spaces(text);
    fuzz::check(trimmed.size() <= text.size(), "trim_spaces only removes");
    // A second trim must change nothing; otherwise the first one left spaces at an end.
    fuzz::check(trim_spaces(trimmed) == trimmed, "trim_spaces is idempotent");
    const Text no_spaces = remove_spaces(text);
    fuzz::check(remove_spaces(no_spaces) == no_spaces, "remove_spaces is idempotent");

    (void)ascii_lower(text);
    (void)leading_integer(text);
    (void)contains(text, a, true);
    (void)starts_with(text, a, true);
    (void)find_last_text(text, a);
    // Steps by char_length, so pos always lands at the start of a character and never on the trail
    // byte of a two-byte one.
    for (std::size_t pos = 0; pos < text.size(); pos += char_length(text, pos)) {
        (void)is_space_at(text, pos);
        const std::size_t found = find_text(text, a, pos, true);
        // A match found from any start position must fit wholly inside the text.
        fuzz::check(found == std::string_view::npos || found + a.size() <= text.size(),
                    "find_text finds inside the text");
    }
    return 0;
}
