#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qinghe::test {

/// The text of the QR code in a PNG image; empty when the image holds none that decodes.
std::string decode_qr_png(const std::string& png_bytes);
/// The text of the QR code in a grey image (one byte a pixel, 0 black, 255 white).
std::string decode_qr_pixels(const std::vector<std::uint8_t>& pixels, int width, int height);

} // namespace qinghe::test
