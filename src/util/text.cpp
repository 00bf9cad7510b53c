#include "util/text.h"

#include <climits>

namespace qinghe {

namespace {

bool is_lead_byte(unsigned char c) {
    return c >= 0x80;
}

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares `marker` with the text at `pos`, walking the marker character by character so that
// case folding never touches the trail byte of a double-byte character.
bool matches_at(std::string_view text, std::size_t pos, std::string_view marker, bool ignore_case) {
    if (text.size() - pos < marker.size()) {
        return false;
    }
    if (!ignore_case) {
        return text.compare(pos, marker.size(), marker) == 0;
    }
    std::size_t j = 0;
    while (j < marker.size()) {
        const std::size_t len = char_length(marker, j);
        if (len == 2) {
            if (text[pos + j] != marker[j] || text[pos + j + 1] != marker[j + 1]) {
                return false;
            }
        } else if (fold(text[pos + j]) != fold(marker[j])) {
            return false;
        }
        j += len;
    }
    return true;
}

// The first occurrence of a non-empty `marker` at or after `from` (a character boundary) that
// starts a character; npos when there is none. The byte search finds candidates; a candidate
// starts a character when the run of bytes of 0x80 or more just before it has even length,
// counted from the last position known to start one: a byte below 0x80 always ends a
// character, alone or as a trail byte, and within such a run lead and trail bytes alternate.
std::size_t find_exact(std::string_view text, std::string_view marker, std::size_t from) {
    std::size_t boundary = from;
    for (std::size_t found = text.find(marker, from); found != std::string_view::npos;
         found = text.find(marker, boundary)) {
        std::size_t run = found;
        while (run > boundary && is_lead_byte(static_cast<unsigned char>(text[run - 1]))) {
            --run;
        }
        if ((found - run) % 2 == 0) {
            return found;
        }
        // The candidate is the trail byte of a character; the next one starts after it.
        boundary = found + 1;
    }
    return std::string_view::npos;
}

// A marker of text_between with "#引号" read as a double quote; `storage` holds it when it
// has to be rewritten.
std::string_view quote_marker(std::string_view marker, Text& storage) {
    static const Text word = "#引号";
    if (marker.find(word.front()) == std::string_view::npos) {
        return marker;
    }
    storage = replace_all(marker, word, "\"");
    return storage;
}

} // namespace

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Text to_text(const Bytes& bytes) {
    return Text(bytes.begin(), bytes.end());
}

std::size_t char_length(std::string_view text, std::size_t pos) {
    return (is_lead_byte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

std::size_t find_text(std::string_view text, std::string_view marker, std::size_t from,
                      bool ignore_case) {
    if (marker.empty()) {
        return from <= text.size() ? from : std::string_view::npos;
    }
    if (!ignore_case) {
        return find_exact(text, marker, from);
    }
    // Only a position whose first byte folds to the marker's can match.
    const char first = fold(marker.front());
    for (std::size_t i = from; i < text.size(); i += char_length(text, i)) {
        if (fold(text[i]) == first && matches_at(text, i, marker, true)) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t find_last_text(std::string_view text, std::string_view marker) {
    std::size_t last = std::string_view::npos;
    if (marker.empty()) {
        return last;
    }
    // Matches may overlap: the next one is looked for from the character after the last.
    for (std::size_t found = find_exact(text, marker, 0); found != std::string_view::npos;
         found = find_exact(text, marker, found + char_length(text, found))) {
        last = found;
    }
    return last;
}

bool contains(std::string_view text, std::string_view marker, bool ignore_case) {
    return find_text(text, marker, 0, ignore_case) != std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix, bool ignore_case) {
    return matches_at(text, 0, prefix, ignore_case);
}

Text text_between(std::string_view text, std::string_view start, std::string_view end) {
    Text start_storage;
    Text end_storage;
    const std::string_view start_marker = quote_marker(start, start_storage);
    const std::string_view end_marker = quote_marker(end, end_storage);
    const std::size_t found = find_text(text, start_marker);
    if (found == std::string_view::npos) {
        return {};
    }
    const std::size_t from = found + start_marker.size();
    const std::size_t until = find_text(text, end_marker, from);
    if (until == std::string_view::npos) {
        return {};
    }
    return Text(text.substr(from, until - from));
}

Text text_before_first(std::string_view text, std::string_view marker) {
    const std::size_t found = find_text(text, marker);
    return found == std::string_view::npos ? Text{} : Text(text.substr(0, found));
}

Text text_after_last(std::string_view text, std::string_view marker) {
    const std::size_t found = find_last_text(text, marker);
    return found == std::string_view::npos ? Text{} : Text(text.substr(found + marker.size()));
}

namespace {

Text replace_every(std::string_view text, std::string_view find, std::string_view replacement,
                   bool ignore_case) {
    if (find.empty()) {
        return Text(text);
    }
    Text out;
    out.reserve(text.size());
    // The search goes on right after each replaced occurrence, as from a character boundary.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t found = find_text(text, find, i, ignore_case);
        if (found == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, found - i)).append(replacement);
        i = found + find.size();
    }
    return out;
}

} // namespace

Text replace_pairs(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    Text out(text);
    for (const auto& [find, replacement] : pairs) {
        out = replace_every(out, find, replacement, true);
    }
    return out;
}

Text replace_all(std::string_view text, std::string_view find, std::string_view replacement) {
    return replace_every(text, find, replacement, false);
}

bool is_space_at(std::string_view text, std::size_t pos) {
    if (text[pos] == ' ') {
        return true;
    }
    return pos + 1 < text.size() && static_cast<unsigned char>(text[pos]) == 0xA1 &&
           static_cast<unsigned char>(text[pos + 1]) == 0xA1;
}

Text trim_spaces(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_space_at(text, begin)) {
        begin += char_length(text, begin);
    }
    // The end of the kept text is the end of its last character that is not a space.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size(); i += char_length(text, i)) {
        if (!is_space_at(text, i)) {
            end = i + char_length(text, i);
        }
    }
    return Text(text.substr(begin, end - begin));
}

Text remove_spaces(std::string_view text) {
    Text out;
    out.reserve(text.size());
    // Characters between spaces are copied a stretch at a time.
    std::size_t kept_from = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = char_length(text, i);
        if (is_space_at(text, i)) {
            out.append(text.substr(kept_from, i - kept_from));
            kept_from = i + len;
        }
        i += len;
    }
    out.append(text.substr(kept_from));
    return out;
}

std::vector<Text> split_text(std::string_view text, std::string_view separator) {
    std::vector<Text> pieces;
    if (text.empty()) {
        return pieces;
    }
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t found = find_text(text, separator, from);
        if (found == std::string_view::npos) {
            pieces.emplace_back(text.substr(from));
            break;
        }
        pieces.emplace_back(text.substr(from, found - from));
        from = found + separator.size();
    }
    return pieces;
}

Text join_text(const std::vector<Text>& pieces, std::string_view separator) {
    Text out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out.append(separator);
        }
        out.append(pieces[i]);
    }
    return out;
}

Text ascii_lower(std::string_view text) {
    Text out(text);
    for (std::size_t i = 0; i < out.size(); i += char_length(out, i)) {
        out[i] = fold(out[i]);
    }
    return out;
}

long long leading_integer(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (LLONG_MAX - digit) / 10) {
            return negative ? LLONG_MIN : LLONG_MAX;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace qinghe
