#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qinghe {

/// GBK text: a byte of 0x80 or more starts a double-byte character.
using Text = std::string;
/// A counted byte sequence that may hold zero bytes (bodies, images, audio).
using Bytes = std::vector<std::uint8_t>;

/// Bytes of a text, unchanged.
Bytes to_bytes(std::string_view text);
/// A byte sequence read as text, unchanged (zero bytes included).
Text to_text(const Bytes& bytes);

/// Byte length of the character that starts at `pos`: 2 for a GBK lead byte followed by
/// another byte, 1 otherwise.
std::size_t char_length(std::string_view text, std::size_t pos);

/// Offset of the first occurrence of `marker` at or after `from`, moving one character at a
/// time so that a match never starts on a trail byte; npos when absent. `from` must lie on a
/// character boundary. With `ignore_case` ASCII letters outside double-byte characters compare
/// without regard to case.
std::size_t find_text(std::string_view text, std::string_view marker, std::size_t from = 0,
                      bool ignore_case = false);
/// Offset of the occurrence of `marker` that starts furthest to the right; npos when absent.
std::size_t find_last_text(std::string_view text, std::string_view marker);
/// Whether `marker` occurs in `text` (character aligned).
bool contains(std::string_view text, std::string_view marker, bool ignore_case = false);
/// Whether `text` starts with `prefix`, optionally ignoring ASCII letter case.
bool starts_with(std::string_view text, std::string_view prefix, bool ignore_case = false);

/// The text between the first `start` marker and the first `end` marker after it; "#引号" in
/// either marker stands for a double quote. Empty when either marker is missing.
Text text_between(std::string_view text, std::string_view start, std::string_view end);
/// The text before the first occurrence of `marker`; empty when absent.
Text text_before_first(std::string_view text, std::string_view marker);
/// The text after the last occurrence of `marker`; empty when absent.
Text text_after_last(std::string_view text, std::string_view marker);

/// Replaces every occurrence of each pair's find text, pair by pair, comparing ASCII letters
/// without regard to case; a pair with an empty find text changes nothing.
Text replace_pairs(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
/// Replaces every exact (case-sensitive) occurrence of `find`.
Text replace_all(std::string_view text, std::string_view find, std::string_view replacement);

/// Whether the character at `pos` is a space: ASCII 0x20 or the full-width space A1A1.
bool is_space_at(std::string_view text, std::size_t pos);
/// The text without leading and trailing spaces (ASCII and full-width).
Text trim_spaces(std::string_view text);
/// The text with every space (ASCII and full-width) removed.
Text remove_spaces(std::string_view text);
/// Splits at every occurrence of `separator` (character aligned). A separator at the very end
/// yields no empty last piece; an empty text yields no pieces.
std::vector<Text> split_text(std::string_view text, std::string_view separator);
/// Joins pieces with `separator` between them.
Text join_text(const std::vector<Text>& pieces, std::string_view separator);

/// ASCII lower case of a text (other bytes unchanged, double-byte characters untouched).
Text ascii_lower(std::string_view text);
/// The value of the leading decimal integer as C's atoi reads it (white space, sign, digits),
/// saturated to the 64-bit range; 0 when there are no digits.
long long leading_integer(std::string_view text);

} // namespace qinghe
