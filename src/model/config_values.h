// Texts of the configuration's typed settings, as environment variables give
// them: booleans and the walk's thread count. Internal to the model package.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "common/exception/error.h"

namespace model {

// The most threads a walk may use; a larger setting is lowered to it.
inline constexpr int64_t kMaxWalkThreads = 64;

// "1", "t", "T", "TRUE", "true", "True" and the same forms of false.
std::expected<bool, exception::Error> ParseBool(std::string_view text);

// A decimal count of threads: 0 (automatic) or more, lowered to
// kMaxWalkThreads.
std::expected<int64_t, exception::Error> ParseWalkThreads(std::string_view text);

// The same rule for a number the configuration file gives.
std::expected<int64_t, exception::Error> CheckWalkThreads(int64_t value);

}  // namespace model
