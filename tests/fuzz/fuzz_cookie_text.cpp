// collect_set_cookies, cookie_merge and fit_new_cookies on any header block and cookie texts.

#include "fuzz_input.h"
#include "http/cookie_text.h"

#include <algorithm>

using namespace qinghe;

namespace {

bool has_byte(std::string_view text, char byte) {
    return text.find(byte) != std::string_view::npos;
}

// Whether a text holds a double-byte character whose trail byte is a separator byte: such a
// text splits differently before and after its spaces are removed.
bool has_swallowed_separator(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size(); pos += char_length(text, pos)) {
        if (char_length(text, pos) == 2 && (text[pos + 1] == ';' || text[pos + 1] == ' ')) {
            return true;
        }
    }
    return false;
}

void check_merged(const Text& merged, std::string_view stored, std::string_view fresh) {
    for (const Text& piece : split_text(merged, "; ")) {
        fuzz::check(!(piece.size() >= 8 && piece.ends_with("=deleted")),
                    "no piece valued deleted survives a merge");
    }
    for (const char byte : {'\r', '\n'}) {
        fuzz::check(!has_byte(merged, byte) || has_byte(stored, byte) || has_byte(fresh, byte),
                    "a merge brings in no line break of its own");
    }
    // A piece ending in a lone GBK lead byte swallows the ";" after it as its trail byte, so
    // such a text reads back as fewer pieces; only well-formed texts are checked below.
    if (has_swallowed_separator(merged)) {
        return;
    }
    // Fresh pieces of one name all stay while stored ones keep the first per name, so only a
    // result whose names differ survives another merge unchanged.
    std::vector<Text> names;
    for (const Text& piece : split_text(merged, ";")) {
        const Text name =
            trim_spaces(piece.substr(0, std::min(find_text(piece, "="), piece.size())));
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return;
        }
        names.push_back(name);
    }
    Text again = merged;
    Text empty;
    fuzz::check(cookie_merge(again, empty) == merged, "merging with nothing keeps the result");
}

// Folding in what fit_new_cookies keeps leaves the merged text within the bounds, or no further
// beyond them than the stored text already was.
void check_fitted(std::string_view stored_field, std::string_view fresh_field) {
    const Text stored(stored_field);
    const Text fresh(fresh_field);
    const Text kept = fit_new_cookies(&stored, fresh);
    fuzz::check(split_text(kept, ";").size() <= split_text(fresh, ";").size(),
                "fitting adds no piece");
    if (has_swallowed_separator(stored) || has_swallowed_separator(fresh)) {
        return;
    }
    Text alone = stored;
    Text nothing;
    cookie_merge(alone, nothing);
    Text merged = stored;
    Text folded = kept;
    cookie_merge(merged, folded);
    const std::size_t count = split_text(merged, "; ").size();
    const std::size_t count_alone = split_text(alone, "; ").size();
    fuzz::check(count <= std::max(kMaxCookies, count_alone), "the merged text keeps the count");
    fuzz::check(merged.size() <= std::max(kMaxCookieTextBytes, alone.size()),
                "the merged text keeps the size");
    const Text without = fit_new_cookies(nullptr, fresh);
    fuzz::check(split_text(without, ";").size() <= kMaxCookies &&
                    (without == fresh || without.size() <= kMaxCookieTextBytes),
                "the new cookie text alone keeps the bounds");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto field = fuzz::fields(data, size, 3);

    Text header_block(field[0]);
    const Text collected = collect_set_cookies(header_block);
    fuzz::check(header_block.size() == field[0].size(), "the header block keeps its length");

    Text stored(field[1]);
    Text fresh(field[2]);
    const Text merged = cookie_merge(stored, fresh);
    fuzz::check(stored == merged, "stored receives the result");
    check_merged(merged, field[1], field[2]);

    Text into(field[1]);
    Text from = collected;
    check_merged(cookie_merge(into, from), field[1], collected);

    check_fitted(field[1], field[2]);
    check_fitted(field[1], collected);
    return 0;
}
