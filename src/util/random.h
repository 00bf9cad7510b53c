#pragma once

#include "util/text.h"

#include <cstdint>

namespace qinghe {

/// A pseudo-random integer from `low` to `high` inclusive (a `high` of 0 stands for
/// 2147483647). Draws cover at most 32768 consecutive values above `low`.
std::int32_t random_int(std::int32_t low, std::int32_t high);
/// `count` random decimal digits.
Text random_digits(int count);
/// `count` random characters, each a digit, a capital or a small ASCII letter.
Text random_alnum(int count);

} // namespace qinghe
