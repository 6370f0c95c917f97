// Edge coverage for libFuzzer from code that GCC instrumented with
// -fsanitize-coverage=trace-pc (GCC has no counters or PC tables of its own).
// Every instrumented block calls __sanitizer_cov_trace_pc; the caller's
// address is hashed into a table of 8-bit counters that libFuzzer reads as it
// reads the counters Clang emits. Comparisons (trace-cmp) reach libFuzzer
// directly.
//
// libFuzzer's runtime defines its own __sanitizer_cov_trace_pc, which only
// refuses to run; the build links a copy of the runtime in which that symbol
// is weak, so this one wins. This file must be compiled without coverage.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

namespace {

constexpr size_t kSlots = size_t{1} << 16;

struct PcEntry {
  uintptr_t pc;
  uintptr_t flags;
};

uint8_t counters[kSlots];
PcEntry pcs[kSlots];  // the last address seen in each slot, for libFuzzer's reports

__attribute__((constructor)) void registerCounters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(reinterpret_cast<const uintptr_t*>(pcs),
                           reinterpret_cast<const uintptr_t*>(pcs + kSlots));
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const size_t slot = (pc ^ (pc >> 16)) & (kSlots - 1);
  pcs[slot].pc = pc;
  ++counters[slot];
}
