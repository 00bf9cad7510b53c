#include "payments/money_words.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qinghe {

namespace {

constexpr std::string_view overflow_text = "溢出";
constexpr double largest_fen = 999999999999999.0;

constexpr std::array<const char*, 10> digit_words = {"零", "一", "二", "三", "四",
                                                     "五", "六", "七", "八", "九"};
// Unit words of positions 3 to 14 of the fen value; each word is one double-byte character.
constexpr std::string_view unit_words = "十百千万十百千亿十百千万";

std::string_view unit_word(int position) {
    return unit_words.substr(static_cast<std::size_t>(position - 3) * 2, 2);
}

// Turns full-width characters into the ASCII characters they stand for: the whole row A3, the
// full-width space, the wave dash and the two asterisk-like stars. Other characters stay.
std::string narrow_full_width(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = char_length(text, i);
        if (len == 2) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
                out += static_cast<char>(trail - 0x80);
            } else if (lead == 0xA1 && trail == 0xA1) {
                out += ' ';
            } else if (lead == 0xA1 && trail == 0xAB) {
                out += '~';
            } else if (lead == 0xA1 && (trail == 0xEE || trail == 0xEF)) {
                out += '*';
            } else {
                out.append(text.substr(i, 2));
            }
        } else {
            out += text[i];
        }
        i += len;
    }
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the longest prefix of `text` that is a decimal floating-point number: an optional
// sign, digits with an optional point (at least one digit in all), then an optional exponent
// that counts only when it has digits. 0 when the text does not start with a number. Unlike
// strtod this takes no "inf", "nan" or hexadecimal forms.
std::size_t decimal_prefix_length(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i;
}

// The value of a decimal number as `decimal_prefix_length` cuts it out. from_chars reads it
// the same in every locale (a GUI toolkit may switch LC_NUMERIC to a decimal comma); a
// magnitude beyond a double's range reads as infinite.
double decimal_value(std::string_view number) {
    const bool negative = number.front() == '-';
    if (number.front() == '+' || number.front() == '-') {
        number.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // A negative exponent made the magnitude too small (zero), any other too large.
        const bool tiny = number.find("e-") != std::string_view::npos ||
                          number.find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

} // namespace

double read_amount(std::string_view amount_text) {
    const std::string narrow = narrow_full_width(amount_text);
    std::string_view rest = narrow;
    while (!rest.empty() && is_c_space(rest.front())) {
        rest.remove_prefix(1);
    }
    const std::size_t length = decimal_prefix_length(rest);
    if (length == 0) {
        return 0.0;
    }
    return decimal_value(rest.substr(0, length));
}

Text money_words(double value) {
    if (!std::isfinite(value)) {
        return Text(overflow_text);
    }
    value = std::fabs(value);
    // The small nudge lifts products such as 1.005 * 100 (a hair below 100.5) over the half.
    double whole = 0.0;
    const double fraction = std::modf(value * 100.0 + 1e-12, &whole);
    if (fraction >= 0.5) {
        whole += 1.0;
    }
    if (whole > largest_fen) {
        return Text(overflow_text);
    }
    auto n = static_cast<std::int64_t>(whole);
    if (n == 0) {
        return "零";
    }

    enum class ZeroState { none, after_digit, zero_written };
    ZeroState zero_state = ZeroState::none;
    bool yuan_written = false;
    bool group_written = false;
    Text words;
    const auto put = [&words](std::string_view word) { words.insert(0, word); };

    if (n % 10 == 0) {
        put("整");
    }
    for (int position = 0; n != 0; ++position, n /= 10) {
        const auto digit = static_cast<std::size_t>(n % 10);
        if (position == 6 || position == 10) {
            group_written = false;
        }
        if (digit == 0) {
            if (zero_state == ZeroState::after_digit) {
                put("零");
                zero_state = ZeroState::zero_written;
            }
            continue;
        }
        if (position == 0) {
            put("分");
        } else if (position == 1) {
            put("角");
        } else {
            if (!yuan_written) {
                put("元");
                yuan_written = true;
            }
            if (position >= 6 && !group_written) {
                // Positions 6 and 10 carry the group word as their own unit word.
                if (position >= 7 && position <= 9) {
                    put("万");
                } else if (position >= 11) {
                    put("亿");
                }
                group_written = true;
            }
            if (position >= 3) {
                put(unit_word(position));
            }
        }
        put(digit_words[digit]);
        zero_state = ZeroState::after_digit;
    }
    return words;
}

std::vector<std::string_view> spoken_amount_words() {
    std::vector<std::string_view> words(digit_words.begin(), digit_words.end());
    for (std::size_t at = 0; at < unit_words.size(); at += 2) {
        const std::string_view word = unit_words.substr(at, 2);
        if (std::find(words.begin(), words.end(), word) == words.end()) {
            words.push_back(word);
        }
    }
    // The group words are also the unit words of positions 7 and 11; the overflow text and the
    // point come from below.
    for (const std::string_view word : {std::string_view(overflow_text), std::string_view("点")}) {
        words.push_back(word);
    }
    return words;
}

Text amount_to_speech(std::string_view amount_text) {
    const Text words = replace_pairs(money_words(read_amount(amount_text)), {{"整", ""}});
    if (contains(words, "元")) {
        const Text yuan = text_before_first(words, "元");
        Text rest = text_after_last(words, "元");
        if (rest.empty()) {
            return yuan;
        }
        // Here "零" stands for zero whole-yuan digits before the jiao, not for a zero jiao digit.
        if (contains(rest, "角") && starts_with(rest, "零")) {
            rest.erase(0, Text("零").size());
        }
        return yuan + "点" + replace_pairs(rest, {{"分", ""}, {"角", ""}});
    }
    const Text jiao = text_before_first(words, "角");
    const Text fen = text_before_first(words, "分");
    if (jiao.empty() && !fen.empty()) {
        // An amount of fen only has no jiao word: its zero jiao digit is spoken here.
        return "零点零" + fen;
    }
    return "零点" + replace_pairs(words, {{"分", ""}, {"角", ""}});
}

} // namespace qinghe
