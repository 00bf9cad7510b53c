#pragma once

#include "util/text.h"

#include <cstddef>

namespace qinghe {

/// The target formats of `convert_image`, by the numbers its callers pass.
enum ImageFormat : int {
    image_format_bmp = 1,
    image_format_jpeg = 2,
    image_format_gif = 3,
    image_format_tiff = 4,
    image_format_png = 5,
};

/// The largest source `convert_image` reads; a longer one is refused unread.
inline constexpr std::size_t max_image_source_bytes = 16 * 1024 * 1024;
/// The largest width and height `convert_image` decodes.
inline constexpr std::size_t max_image_side = 8192;
/// The largest number of pixels `convert_image` decodes (4096 x 4096).
inline constexpr std::size_t max_image_pixels = 4096 * 4096;

/// Re-encodes the image in `source` (BMP, JPEG, GIF, TIFF, PNG and the other formats the image
/// library reads; only the first frame of an animation or the first page of a document) as
/// `format`, with the encoder's default quality. With `white_background` transparent parts are
/// laid onto white and the result has no transparency; without it BMP (32-bit), GIF, TIFF and
/// PNG keep the transparency and a JPEG shows the colour stored under transparent pixels. When
/// `file_path` (GBK, trimmed of spaces) is not empty the bytes are also written to that file,
/// replacing it whole.
///
/// True when the bytes were made (and written, when asked): `destination` then holds them.
/// False, with `destination` untouched, for a source under 3 bytes or over
/// `max_image_source_bytes`, a format outside 1 to 5, a source that does not decode cleanly
/// (truncated or corrupt included), an image wider or taller than `max_image_side` or with
/// more than `max_image_pixels` pixels, or a file that could not be written whole.
/// `source` and `destination` may be the same object. Safe to call from any thread.
bool convert_image(const Bytes& source, int format, const Text& file_path, Bytes& destination,
                   bool white_background);

/// The UTF-16LE bytes of a GBK text, followed by a zero character (two zero bytes) unless
/// `drop_terminator`; empty for an empty text. Characters beyond U+FFFF take a surrogate pair;
/// a byte sequence that is not GBK becomes "?".
Bytes to_wide_bytes(const Text& text, bool drop_terminator);

} // namespace qinghe
