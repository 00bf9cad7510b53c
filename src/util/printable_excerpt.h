#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qinghe {

/// A short rendering of UTF-8 bytes that is safe to put in a one-line message on a terminal.
/// Control characters and bytes that are not UTF-8 become "\xNN"; C1 controls and invisible or
/// direction-changing characters (no-break and ideographic spaces, zero-width characters, bidi
/// controls, line separators, the byte order mark) become "\uNNNN". When the rendering would
/// pass `max_chars` characters it stops there and ends in "...".
std::string printable_excerpt(std::string_view bytes, std::size_t max_chars = 60);

/// The same rendering, keeping the end of the text when it is too long (for paths, where the
/// file name matters most): "..." then the last characters.
std::string printable_tail(std::string_view bytes, std::size_t max_chars = 120);

} // namespace qinghe
