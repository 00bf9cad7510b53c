#pragma once

#include <string>

namespace qinghe::sim {

/// A PNG image (8-bit grey, 8 pixels per module, 4-module quiet zone) of the QR code of `text`;
/// empty when the code cannot be made.
std::string qr_png(const std::string& text);

/// A small JPEG picture (a colour gradient that depends on `seed`), standing in for avatars and
/// the pictures of image messages.
std::string sample_jpeg(int width, int height, unsigned seed);

} // namespace qinghe::sim
