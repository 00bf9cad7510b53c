#pragma once

#include <string>
#include <string_view>

namespace qinghe::cli {

/// A QR code of `text` drawn with UTF-8 block characters, two module rows per line, light
/// modules as blocks so that on a dark terminal the code reads dark on light, with a quiet zone
/// of two modules. Empty when the text cannot be encoded.
std::string terminal_qr(std::string_view text);

} // namespace qinghe::cli
