/*
 * Validates UTF-8: utf8_char_length reads the lead byte for the sequence length, its payload bits
 * and the allowed range of the second byte, then checks each continuation byte and folds it into
 * the code point. is_utf8 steps over ASCII bytes itself and stops at the first sequence
 * utf8_char_length rejects.
 */
#include "util/utf8.h"

namespace qinghe {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

} // namespace

std::size_t utf8_char_length(std::string_view text, std::size_t pos, char32_t* code_point) {
    if (pos >= text.size()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t value = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if (in_range(lead, 0xC2, 0xDF)) {
        length = 2;
        value = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        length = 3;
        value = lead & 0x0F;
        // E0 needs a second byte of A0 or more, which rejects overlong three-byte forms; ED caps
        // it at 9F, which rejects the surrogates D800 to DFFF.
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        length = 4;
        value = lead & 0x07;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Leads 80 to C1 and F5 to FF land here: a stray continuation byte, an overlong two-byte
        // lead, or a value past U+10FFFF.
        return 0;
    }
    // A truncated sequence at the end of the text is rejected before any byte past the end is
    // read.
    if (text.size() - pos < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        const bool ok =
            i == 1 ? in_range(next, second_low, second_high) : in_range(next, 0x80, 0xBF);
        if (!ok) {
            return 0;
        }
        // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    if (code_point != nullptr) {
        *code_point = value;
    }
    return length;
}

bool is_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII runs are the common case in settings files; skip them without decoding.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t length = utf8_char_length(text, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

} // namespace qinghe
