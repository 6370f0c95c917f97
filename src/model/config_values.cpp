/*
 * Converts environment variable texts into booleans and thread counts. CheckWalkThreads is shared
 * with the file decoder, so variables and file values follow the same rule: negative values are
 * rejected and large values are capped at kMaxWalkThreads.
 */
#include "src/model/config_values.h"

#include <algorithm>
#include <charconv>

namespace model {

std::expected<bool, exception::Error> ParseBool(std::string_view text) {
  // Matching is exact: "yes", "tRUE" and the empty string all fail.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::unexpected(exception::Error::New("not a boolean (want true or false)"));
}

std::expected<int64_t, exception::Error> ParseWalkThreads(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    // A positive number too large for int64_t is capped rather than rejected, while "2x" stops
    // early and fails. "-3" parses and fails in CheckWalkThreads.
    if (error == std::errc::result_out_of_range && !text.starts_with('-')) return kMaxWalkThreads;
    return std::unexpected(exception::Error::New("not an integer (want a number of threads)"));
  }
  return CheckWalkThreads(value);
}

std::expected<int64_t, exception::Error> CheckWalkThreads(int64_t value) {
  if (value < 0) {
    return std::unexpected(exception::Error::New("negative (want 0 for automatic, or more)"));
  }
  // For example, 100000 becomes 64, and 0 stays 0, which means automatic.
  return std::min(value, kMaxWalkThreads);
}

}  // namespace model
