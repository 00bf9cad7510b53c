#pragma once

#include "util/text.h"

#include <string_view>
#include <vector>

namespace qinghe {

/// Simplified Chinese money words of a value in yuan, as written on receipts: "一十二元三角四分",
/// "一十元整", "零" for nothing. The value is rounded to the fen (halves up); a negative value
/// is read by its magnitude; above 9999999999999.99 yuan, infinite or NaN gives "溢出".
Text money_words(double value);

/// The amount text of a payment notice (for example "12.30", full-width digits allowed) as it
/// is spoken: whole yuan in numerals, then "点" and the jiao and fen digits, "一十二点三".
/// Never fails: a text that holds no number reads as 0 and gives "零点零".
Text amount_to_speech(std::string_view amount_text);

/// Every word `amount_to_speech` builds its texts from: the ten digits, the unit words
/// 十百千万亿, "点" and "溢出" (said for an amount too large to read). Each text it returns is
/// a sequence of these words.
std::vector<std::string_view> spoken_amount_words();

/// The number at the start of an amount text, read like C's atof in the "C" locale after
/// full-width ASCII characters have been turned into their ASCII forms: leading white space,
/// then the longest decimal number (sign, digits, point, exponent); 0 when there is none.
double read_amount(std::string_view amount_text);

} // namespace qinghe
