#include "util/codec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace qinghe {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `in`, 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view in) {
    const auto lead = static_cast<unsigned char>(in[0]);
    std::size_t len = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    } else {
        return 0;
    }
    if (in.size() < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

// Offset of the first byte of 0x80 or more; the size of the text when there is none.
std::size_t ascii_prefix_length(std::string_view text) {
    std::size_t i = 0;
    // Eight bytes at a time while no high bit is set in any of them.
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

/// One iconv converter, open for the life of its owner.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The converters of the calling thread, opened on first use: opening one costs far more than
// most conversions, and a converter must not be used by two threads at once.
iconv_t utf8_to_gbk_converter() {
    thread_local const Converter converter("CP936", "UTF-8");
    return converter.valid() ? converter.get() : reinterpret_cast<iconv_t>(-1);
}

iconv_t gbk_to_utf8_converter() {
    thread_local const Converter converter("UTF-8", "CP936");
    return converter.valid() ? converter.get() : reinterpret_cast<iconv_t>(-1);
}

// Appends the conversion of `in` to `out` with the converter `cd`, which starts from its
// initial state; at every character that cannot be converted (or is malformed) a "?" is
// written and `skip` tells how many input bytes to step over before going on. Unless `in`
// ends the whole text, a character cut off at its end is malformed: the text goes on with
// a byte that cannot continue it.
template <typename Skip>
void convert_into(iconv_t cd, std::string_view in, std::string& out, Skip skip,
                  bool ends_text = true) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    std::size_t used = out.size();
    // Room for twice the input to start with: no GBK character takes more than three bytes
    // of UTF-8, and most take one or one and a half.
    out.resize(used + in_left * 2 + 8);
    while (in_left > 0) {
        char* out_ptr = out.data() + used;
        std::size_t out_left = out.size() - used;
        const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        used = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            out.resize(used + in_left * 3 + 8);
            continue;
        }
        // EILSEQ (not convertible or malformed) or EINVAL (cut off at the end).
        if (used == out.size()) {
            out.resize(used + in_left + 8);
        }
        out[used++] = '?';
        const bool cut_off_at_end = errno == EINVAL && ends_text;
        std::size_t step = cut_off_at_end ? in_left : skip(std::string_view(in_ptr, in_left));
        step = std::min(std::max<std::size_t>(step, 1), in_left);
        in_ptr += step;
        in_left -= step;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
}

// Stretches of bytes below 0x80 at least this long are copied as they are; shorter ones go
// through the converter with the text around them, which costs less than another call.
constexpr std::size_t kCopiedStretch = 16;

// Offset of the first stretch of at least kCopiedStretch bytes below 0x80 at or after `from`;
// the size of the text when there is none.
std::size_t next_ascii_stretch(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
            ++i;
        }
        const std::size_t length = ascii_prefix_length(text.substr(i));
        if (length >= kCopiedStretch) {
            return i;
        }
        i += length;
    }
    return text.size();
}

/// The character set a text is converted from.
enum class From { utf8, gbk };

// Converts with one of the thread's converters. Bytes below 0x80 that start a character are
// the same character in GBK and UTF-8 and are copied as they are; only the text between long
// stretches of them goes through the converter, in pieces that end on a character boundary,
// so that the result is the same as converting the whole text at once. In UTF-8 a byte below
// 0x80 always starts a character. In GBK it may be the trail byte of the character before it,
// so the first byte of a stretch goes with the converted piece; the byte after it starts a
// character either way.
template <typename Skip>
std::string convert(std::string_view in, iconv_t cd, From from, Skip skip) {
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    std::size_t pos = 0;
    while (pos < in.size()) {
        const std::size_t ascii = ascii_prefix_length(in.substr(pos));
        out.append(in.substr(pos, ascii));
        pos += ascii;
        if (pos == in.size()) {
            break;
        }
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return {};
        }
        std::size_t end = next_ascii_stretch(in, pos);
        if (from == From::gbk && end < in.size()) {
            ++end;
        }
        convert_into(cd, in.substr(pos, end - pos), out, skip, end == in.size());
        pos = end;
    }
    return out;
}

} // namespace

Text utf8_to_gbk(std::string_view utf8) {
    const std::size_t nul = utf8.find('\0');
    if (nul != std::string_view::npos) {
        utf8 = utf8.substr(0, nul);
    }
    return convert(utf8, utf8_to_gbk_converter(), From::utf8, [](std::string_view rest) {
        const std::size_t len = utf8_sequence_length(rest);
        return len == 0 ? std::size_t{1} : len;
    });
}

Text utf8_to_gbk(const Bytes& utf8) {
    return utf8_to_gbk(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::optional<Text> charset_to_gbk(std::string_view bytes, std::string_view charset) {
    const std::string from(charset);
    const Converter converter("CP936", from.c_str());
    if (!converter.valid()) {
        return std::nullopt;
    }
    Text out;
    if (!bytes.empty()) {
        convert_into(converter.get(), bytes, out, [](std::string_view) { return std::size_t{1}; });
    }
    return out;
}

bool is_ascii(std::string_view text) {
    return ascii_prefix_length(text) == text.size();
}

std::string gbk_to_utf8(std::string_view gbk) {
    return convert(gbk, gbk_to_utf8_converter(), From::gbk,
                   [](std::string_view) { return std::size_t{1}; });
}

Text url_encode(std::string_view text, bool keep_unreserved, bool utf8) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string bytes = utf8 ? gbk_to_utf8(text) : std::string(text);
    Text out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const bool unreserved = c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (keep_unreserved && unreserved) {
            out.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

Bytes base64_decode(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const Text clean = replace_all(remove_spaces(text), "\r\n", "");
    const std::size_t groups = clean.size() / 4 + (clean.size() % 4 != 0 ? 1 : 0);

    Bytes out;
    out.reserve(groups * 3);
    // The four values carry over from one group to the next: a group that stops early keeps
    // the values the group before left in the positions it did not reach.
    std::array<unsigned, 4> values{};
    std::size_t stopped_at = 4; // character (0-based) at which the last group stopped
    for (std::size_t g = 0; g < groups; ++g) {
        stopped_at = 4;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t pos = g * 4 + k;
            if (pos >= clean.size()) {
                values[k] = 0;
                continue;
            }
            const std::size_t index = alphabet.find(clean[pos]);
            if (index == std::string_view::npos) {
                stopped_at = k;
                break;
            }
            values[k] = static_cast<unsigned>(index);
        }
        out.push_back(static_cast<std::uint8_t>((values[0] << 2) | (values[1] >> 4)));
        out.push_back(static_cast<std::uint8_t>((values[1] << 4) | (values[2] >> 2)));
        out.push_back(static_cast<std::uint8_t>((values[2] << 6) | values[3]));
    }
    if (groups > 0 && stopped_at < 4) {
        // Stopping at the (k+1)-th character drops 4 - k bytes: one for "xxx=", two for "xx==".
        const std::size_t drop = std::min(out.size(), 4 - stopped_at);
        out.resize(out.size() - drop);
    }
    return out;
}

} // namespace qinghe
