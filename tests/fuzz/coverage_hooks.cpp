// Coverage for libFuzzer from code built by GCC with -fsanitize-coverage=trace-pc,trace-cmp.
//
// GCC calls __sanitizer_cov_trace_pc() at the start of every basic block. Each call bumps one
// of a fixed set of 8-bit counters chosen by the caller's address, and the counters are handed
// to libFuzzer as one module of inline counters, which is what clang's own instrumentation
// does. Distinct blocks may share a counter; with 64 Ki counters that costs little. The
// comparison callbacks GCC emits are libFuzzer's own, except the floating-point ones.

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t counter_count = std::size_t{1} << 16;

std::uint8_t counters[counter_count];
// libFuzzer wants one (pc, flags) pair per counter; the counter's index stands in for the pc.
std::uintptr_t pc_table[counter_count * 2];

} // namespace

extern "C" {

void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 16)) & (counter_count - 1)];
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

} // extern "C"

namespace {

__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < counter_count; ++i) {
        pc_table[2 * i] = i + 1;
    }
    __sanitizer_cov_8bit_counters_init(counters, counters + counter_count);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * counter_count);
}

} // namespace
