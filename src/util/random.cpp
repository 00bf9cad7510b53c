#include "util/random.h"

#include <random>

namespace qinghe {

namespace {

// The counter that feeds the generator step below. A per-thread Mersenne Twister seeded from
// the system's entropy source keeps draws made in quick succession independent of each other,
// which a clock read would not.
std::uint32_t next_counter() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint32_t>(engine());
}

} // namespace

std::int32_t random_int(std::int32_t low, std::int32_t high) {
    const std::uint32_t t = next_counter();
    const std::uint32_t r = ((t * 214013u + 2531011u) >> 16) & 0x7FFFu;
    if (high == 0) {
        high = 2147483647;
    }
    const std::uint32_t span =
        static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1u;
    // A span of 0 (the full 32-bit range) leaves r as it is.
    const std::uint32_t offset = span == 0 ? r : r % span;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low) + offset);
}

Text random_digits(int count) {
    Text out;
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<char>('0' + random_int(0, 9)));
    }
    return out;
}

Text random_alnum(int count) {
    Text out;
    for (int i = 0; i < count; ++i) {
        switch (random_int(1, 3)) {
        case 1:
            out.push_back(static_cast<char>(random_int(48, 57)));
            break;
        case 2:
            out.push_back(static_cast<char>(random_int(65, 90)));
            break;
        default:
            out.push_back(static_cast<char>(random_int(97, 122)));
            break;
        }
    }
    return out;
}

} // namespace qinghe
