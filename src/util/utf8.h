#pragma once

#include <cstddef>
#include <string_view>

namespace qinghe {

/// Byte length of the well-formed UTF-8 character that starts at `pos` (1 to 4), storing its
/// code point in `code_point` when given; 0 when the bytes there are not UTF-8 (a stray
/// continuation byte, a truncated or overlong sequence, a surrogate, a value past U+10FFFF).
std::size_t utf8_char_length(std::string_view text, std::size_t pos,
                             char32_t* code_point = nullptr);

/// Whether every byte of `text` belongs to a well-formed UTF-8 character.
bool is_utf8(std::string_view text);

} // namespace qinghe
