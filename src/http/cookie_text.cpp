#include "http/cookie_text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

namespace {

/// Count and size of a cookie text as pieces are added and removed.
struct CookieTally {
    std::size_t count = 0;
    /// Bytes of the pieces, separators not included.
    std::size_t bytes = 0;

    std::size_t text_bytes() const { return bytes + (count > 1 ? (count - 1) * 2 : 0); }
    bool fits() const { return count <= kMaxCookies && text_bytes() <= kMaxCookieTextBytes; }
    // Within the bounds, or at least no further beyond them than `before`.
    bool fits_or_shrinks(const CookieTally& before) const {
        return fits() || (count <= before.count && text_bytes() <= before.text_bytes());
    }
};

} // namespace

Text fit_new_cookies(const Text* stored, const Text& fresh) {
    // The merged text: the first stored piece of each name that is not deleted.
    std::unordered_map<Text, std::size_t> stored_alive;
    std::unordered_set<Text> stored_names;
    CookieTally merged;
    if (stored != nullptr) {
        for (const Text& piece : split_text(remove_spaces(*stored), ";")) {
            Text name = piece_name(piece);
            if (!stored_names.insert(name).second) {
                continue;
            }
            if (!is_deleted_piece(piece)) {
                stored_alive.emplace(std::move(name), piece.size());
                ++merged.count;
                merged.bytes += piece.size();
            }
        }
    }

    CookieTally handed_out;
    std::unordered_set<Text> kept_pieces;
    std::vector<Text> kept;
    bool dropped = false;
    for (const Text& raw : split_text(fresh, ";")) {
        const Text shown = trim_spaces(raw);
        const Text piece = remove_spaces(raw);
        const Text name = piece_name(piece);
        const auto alive = stored_alive.find(name);
        const bool deleted = is_deleted_piece(piece);

        CookieTally merged_after = merged;
        if (alive != stored_alive.end()) {
            --merged_after.count;
            merged_after.bytes -= alive->second;
        }
        const bool adds_piece = !deleted && !kept_pieces.contains(piece);
        if (adds_piece) {
            ++merged_after.count;
            merged_after.bytes += piece.size();
        }
        CookieTally handed_out_after = handed_out;
        ++handed_out_after.count;
        handed_out_after.bytes += shown.size();

        bool keep = false;
        if (alive != stored_alive.end()) {
            keep = (deleted || piece.size() <= kMaxCookieBytes) &&
                   merged_after.fits_or_shrinks(merged);
        } else {
            keep = piece.size() <= kMaxCookieBytes && merged_after.fits_or_shrinks(merged) &&
                   handed_out_after.fits();
        }
        if (!keep) {
            dropped = true;
            continue;
        }
        if (alive != stored_alive.end()) {
            stored_alive.erase(alive);
        }
        merged = merged_after;
        handed_out = handed_out_after;
        kept_pieces.insert(piece);
        kept.push_back(shown);
    }
    return dropped ? join_text(kept, kSeparator) : fresh;
}

} // namespace qinghe
