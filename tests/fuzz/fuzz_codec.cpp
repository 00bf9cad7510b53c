// Character set conversions, percent-encoding and Base64 on any bytes.

#include "fuzz_input.h"
#include "util/codec.h"

using namespace qinghe;

namespace {

// Checks byte structure only: each lead byte fixes the sequence length, and every byte after it
// must be a continuation. For example, a lead of 0xE4 needs two more bytes of the form 10xxxxxx.
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Bytes 0x80 to 0xBF cannot lead a sequence, and 0xC0 and 0xC1 could only start overlong
        // two-byte forms.
        if (lead >= 0x80 && lead < 0xC2) {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void check_encoded(std::string_view encoded) {
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // i + 2 < size requires both hex digits to lie inside the text; adding 2 to i then
            // steps past them.
            fuzz::check(i + 2 < encoded.size() && is_hex(encoded[i + 1]) && is_hex(encoded[i + 2]),
                        "url_encode writes %XX");
            i += 2;
        } else {
            const char c = encoded[i];
            // Only letters, digits, '-' and '.' may appear unencoded; every other byte has to come
            // out as %XX.
            fuzz::check(c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                            (c >= 'a' && c <= 'z'),
                        "url_encode keeps only unreserved bytes");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto field = fuzz::fields(data, size, 2);
    const std::string_view text = field[0];

    const Text gbk = utf8_to_gbk(text);
    fuzz::check(gbk.find('\0') == Text::npos, "utf8_to_gbk stops at a zero byte");
    (void)utf8_to_gbk(to_bytes(text));
    // The round trip below compares only up to the first zero byte, because utf8_to_gbk stops
    // there.
    const std::string utf8 = gbk_to_utf8(text);
    fuzz::check(is_utf8(utf8), "gbk_to_utf8 gives UTF-8");
    // Whatever GBK decoding gives, GBK can hold again.
    fuzz::check(gbk_to_utf8(utf8_to_gbk(utf8)) == utf8.substr(0, utf8.find('\0')),
                "UTF-8 from GBK converts back and forth unchanged");

    check_encoded(url_encode(text, true, false));
    check_encoded(url_encode(text, true, true));
    (void)url_encode(text, false, false);
    (void)url_encode(text, false, true);

    // For example, with 5 characters the bound is (5 + 3) / 4 * 3 = 6 bytes.
    const Bytes decoded = base64_decode(text);
    // Every group of four characters, the last one even when short, gives three bytes at most.
    fuzz::check(decoded.size() <= (text.size() + 3) / 4 * 3, "base64_decode shrinks");

    // The charset name is kept under 32 bytes.
    if (field[1].size() < 32) {
        (void)charset_to_gbk(text, field[1]);
    }
    return 0;
}
