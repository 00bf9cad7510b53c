#pragma once

// Paths inside the program are UTF-8 text. std::filesystem reads a narrow string in the
// system's narrow encoding, which on Windows is the ANSI code page, not UTF-8: these two
// conversions keep a name with Chinese characters the same name on every system.

#include <filesystem>
#include <string>
#include <string_view>

namespace qinghe {

/// The path named by UTF-8 text.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// A path as UTF-8 text.
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace qinghe
