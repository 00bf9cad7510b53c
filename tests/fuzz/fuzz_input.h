#pragma once

// Helpers shared by the fuzz targets: cutting one input into fields, and checks that stop the
// run with a message when a property of the code under test does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace qinghe::fuzz {

/// Byte that separates the fields of an input.
constexpr char field_separator = '\x01';

/// The input cut into exactly `count` fields at the first `count - 1` separators; missing
/// fields are empty, the last field keeps any further separators.
inline std::vector<std::string_view> fields(const std::uint8_t* data, std::size_t size,
                                            std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t at = rest.find(field_separator);
        if (at == std::string_view::npos) {
            break;
        }
        out.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    out.push_back(rest);
    out.resize(count);
    return out;
}

/// Stops the run (libFuzzer saves the input) when `condition` is false.
inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace qinghe::fuzz
