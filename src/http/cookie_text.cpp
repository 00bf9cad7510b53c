#include "http/cookie_text.h"

#include <algorithm>

namespace qinghe {

namespace {

constexpr std::string_view kSeparator = "; ";
constexpr std::string_view kDeletedSuffix = "=deleted";

// The name of a cookie piece: the text before its first "=", or the whole piece, trimmed.
Text piece_name(const Text& piece) {
    const std::size_t equals = find_text(piece, "=");
    return trim_spaces(equals == Text::npos ? std::string_view(piece)
                                            : std::string_view(piece).substr(0, equals));
}

bool is_deleted_piece(const Text& piece) {
    return piece.size() >= kDeletedSuffix.size() &&
           piece.compare(piece.size() - kDeletedSuffix.size(), kDeletedSuffix.size(),
                         kDeletedSuffix) == 0;
}

void drop_last_separator(Text& text) {
    text.resize(text.size() >= kSeparator.size() ? text.size() - kSeparator.size() : 0);
}

} // namespace

Text collect_set_cookies(Text& header_block) {
    header_block = replace_pairs(header_block, {{"Set-Cookie", "Set-Cookie"}});
    Text result;
    for (const Text& line : split_text(header_block, "\r\n")) {
        if (!contains(line, "Set-Cookie")) {
            continue;
        }
        // Only the first name=value pair counts; attributes follow the first ";".
        const Text value = contains(line, ";") ? text_between(line, "Set-Cookie:", ";")
                                               : replace_pairs(line, {{"Set-Cookie:", ""}});
        result += trim_spaces(value);
        result += kSeparator;
    }
    drop_last_separator(result);
    return result;
}

Text cookie_merge(Text& stored, Text& fresh) {
    stored = remove_spaces(stored);
    fresh = remove_spaces(fresh);

    std::vector<Text> pieces = split_text(fresh, ";");
    std::vector<Text> names;
    names.reserve(pieces.size());
    for (const Text& piece : pieces) {
        names.push_back(piece_name(piece));
    }
    // A stored piece survives only when no fresh piece and no earlier stored piece has its name.
    for (Text& piece : split_text(stored, ";")) {
        Text name = piece_name(piece);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
            pieces.push_back(std::move(piece));
        }
    }

    Text joined;
    for (const Text& piece : pieces) {
        if (!is_deleted_piece(piece)) {
            joined += piece;
            joined += kSeparator;
        }
    }
    drop_last_separator(joined);

    std::vector<Text> unique;
    for (Text& piece : split_text(joined, kSeparator)) {
        if (std::find(unique.begin(), unique.end(), piece) == unique.end()) {
            unique.push_back(std::move(piece));
        }
    }
    // An empty piece whose later copies were dropped may now come last; kept, it would leave
    // the text ending in a separator, which the next merge then drops.
    if (unique.size() > 1 && unique.back().empty()) {
        unique.pop_back();
    }
    stored = join_text(unique, kSeparator);
    return stored;
}

} // namespace qinghe
