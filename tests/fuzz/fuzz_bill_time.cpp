// Timestamps of payment notices: bill_time_text on any text and on ten digits taken from the
// input, and the formatting helpers on values and pictures from the input.

#include "fuzz_input.h"
#include "payments/timestamps.h"

#include <cstring>

using namespace qinghe;

namespace {

void check_time_text(std::string_view timestamp) {
    for (const bool h24 : {false, true}) {
        const Text text = bill_time_text(timestamp, h24);
        for (const char c : text) {
            fuzz::check((c >= '0' && c <= '9') || c == '-' || c == ':' || c == ' ',
                        "bill_time_text writes a date and a time");
        }
    }
    (void)bill_time_text(timestamp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto field = fuzz::fields(data, size, 3);
    check_time_text(field[0]);

    // The same bytes as ten digits, the seconds form.
    Text digits;
    for (std::size_t i = 0; i < 10; ++i) {
        digits += static_cast<char>('0' + (i < size ? data[i] % 10 : 0));
    }
    check_time_text(digits);
    check_time_text(digits + "123");

    int numbers[6] = {};
    std::memcpy(numbers, data, std::min(size, sizeof numbers));
    const DateTime value{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
    (void)format_system_time(value, field[1], field[2]);
    (void)date_text(numbers[0], numbers[1], numbers[2]);
    return 0;
}
