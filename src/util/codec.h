#pragma once

#include "util/text.h"

#include <optional>
#include <string_view>

namespace qinghe {

/// The bytes of a UTF-8 literal (u8"...") as a plain character view.
inline std::string_view utf8_bytes(std::u8string_view utf8) {
    return {reinterpret_cast<const char*>(utf8.data()), utf8.size()};
}

/// Whether every byte of a text is below 0x80: such a text has the same bytes in GBK and UTF-8.
bool is_ascii(std::string_view text);

/// GBK text from UTF-8 bytes; characters GBK cannot hold and malformed UTF-8 become "?". The
/// result ends at the first zero byte of the input.
Text utf8_to_gbk(std::string_view utf8);
/// GBK text from UTF-8 bytes held in a byte array.
Text utf8_to_gbk(const Bytes& utf8);
/// GBK text from bytes in the named character set (an iconv name such as "big5" or
/// "iso-8859-1"); characters GBK cannot hold become "?". Nothing when the character set is
/// unknown.
std::optional<Text> charset_to_gbk(std::string_view bytes, std::string_view charset);
/// UTF-8 bytes of a GBK text; a byte sequence that is not GBK becomes "?".
std::string gbk_to_utf8(std::string_view gbk);

/// Percent-encodes a text. With `keep_unreserved` the bytes "-", ".", digits and ASCII letters
/// stay as they are; every other byte becomes %XX. With `utf8` the UTF-8 bytes of the text are
/// encoded, otherwise its GBK bytes.
Text url_encode(std::string_view text, bool keep_unreserved, bool utf8);

/// Decodes Base64, ignoring spaces and CR LF pairs. A group ends at the first character outside
/// the alphabet; the last group's padding trims the result as standard Base64 does.
Bytes base64_decode(std::string_view text);

} // namespace qinghe
