/*
 * Draws a QR code as text: libqrencode builds the module grid, padded by a two-module quiet zone
 * that is never dark. Each output line covers two module rows and picks one of four characters
 * from whether the upper and lower modules are light.
 */
#include "terminal_qr.h"

#include <memory>
#include <qrencode.h>

namespace qinghe::cli {

std::string terminal_qr(std::string_view text) {
    const std::string input(text);
    // Version 0 lets the library pick the smallest symbol; the deleter frees the code on every
    // return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
    if (!code) {
        return {};
    }
    constexpr int quiet = 2;
    const int width = code->width;
    const int size = width + 2 * quiet;
    // True for a dark module; everything outside the symbol is the light quiet zone.
    const auto dark = [&](int row, int column) {
        row -= quiet;
        column -= quiet;
        if (row < 0 || column < 0 || row >= width || column >= width) {
            return false;
        }
        return (code->data[row * width + column] & 1) != 0;
    };
    std::string out;
    for (int row = 0; row < size; row += 2) {
        for (int column = 0; column < size; ++column) {
            const bool top_light = !dark(row, column);
            // With an odd size the last line has no lower row, which counts as dark: 21 modules
            // plus 4 of quiet zone give 13 lines, and the last one's lower halves stay blank.
            const bool bottom_light = row + 1 < size ? !dark(row + 1, column) : false;
            if (top_light && bottom_light) {
                out += "\xE2\x96\x88"; // full block
            } else if (top_light) {
                out += "\xE2\x96\x80"; // upper half block
            } else if (bottom_light) {
                out += "\xE2\x96\x84"; // lower half block
            } else {
                out += ' ';
            }
        }
        out += '\n';
    }
    return out;
}

} // namespace qinghe::cli
