// Sizes added up without overflow. A sparse file may claim up to 2^63-1
// bytes, so two of them already pass what an int64_t holds: the sum then
// stops at the largest value instead of wrapping (undefined behaviour).
//
// Plain functions, thread-safe.
#pragma once

#include <cstdint>
#include <limits>

namespace fswalk {

// Adds value (a size, >= 0) to sum. Returns false, with sum left at the
// largest int64_t, when the true sum does not fit.
inline bool AddSaturating(int64_t& sum, int64_t value) {
  if (__builtin_add_overflow(sum, value, &sum)) {
    sum = value < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return false;
  }
  return true;
}

}  // namespace fswalk
