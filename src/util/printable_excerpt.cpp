/*
 * Renders raw bytes as a one-line string that a terminal shows as written, keeping either the
 * front or the end of the text. Both public functions split the input with piece_at, which turns
 * each UTF-8 character, or each byte that does not start one, into its shown text and the number
 * of characters that text takes. The callers add up these widths against max_chars. The "..."
 * marker is not counted in that width, so a result can run three characters past max_chars.
 */
#include "util/printable_excerpt.h"

#include "util/utf8.h"

#include <cstdio>
#include <vector>

namespace qinghe {

namespace {

constexpr std::string_view ellipsis = "...";

// Characters a terminal shows as nothing, as a plain space, or that reorder or break the line.
bool is_invisible(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0xA0 || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0x3000 ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

/// One character of the input as it is shown, and how many characters that takes.
struct Piece {
    std::string shown;
    std::size_t width = 0;
};

// Reads the character at `pos`, sets `length` to the number of bytes it uses (always at least 1,
// so callers always move forward) and returns how it is shown.
Piece piece_at(std::string_view bytes, std::size_t pos, std::size_t& length) {
    char buffer[16];
    char32_t c = 0;
    length = utf8_char_length(bytes, pos, &c);
    // A length of 0 is treated as a byte that does not start valid UTF-8: only that one byte is
    // escaped, and the next byte is tried as a fresh start.
    if (length == 0) {
        length = 1;
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(bytes[pos]));
    } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
    } else if (is_invisible(c)) {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
    } else {
        // A character shown as itself counts as width 1 however many bytes it takes, so a
        // three-byte character costs as much as an ASCII letter.
        return {std::string(bytes.substr(pos, length)), 1};
    }
    const std::string shown = buffer;
    return {shown, shown.size()};
}

} // namespace

std::string printable_excerpt(std::string_view bytes, std::size_t max_chars) {
    std::string out;
    std::size_t width = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t length = 0;
        const Piece piece = piece_at(bytes, pos, length);
        // A piece is never cut in two. With max_chars 5, "abcdef" gives "abcde...". With max_chars
        // 3 and the single byte 0x01 (shown as "\x01", width 4), the result is just "...".
        if (width + piece.width > max_chars) {
            out += ellipsis;
            return out;
        }
        out += piece.shown;
        width += piece.width;
        pos += length;
    }
    return out;
}

std::string printable_tail(std::string_view bytes, std::size_t max_chars) {
    // The whole input is rendered first, because the kept pieces are chosen from the end.
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t length = 0;
        pieces.push_back(piece_at(bytes, pos, length));
        pos += length;
    }
    std::size_t first = pieces.size();
    std::size_t width = 0;
    // Walks back from the last piece while the total still fits; `first` ends as the index of the
    // earliest kept piece.
    while (first > 0 && width + pieces[first - 1].width <= max_chars) {
        width += pieces[first - 1].width;
        --first;
    }
    // "..." goes in front only when at least one piece was dropped.
    std::string out = first > 0 ? std::string(ellipsis) : std::string();
    for (std::size_t i = first; i < pieces.size(); ++i) {
        out += pieces[i].shown;
    }
    return out;
}

} // namespace qinghe
