#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_targets.h"
#include "src/handler/duration.h"

namespace fuzz {
namespace {

constexpr uint64_t kMostNegativeMagnitude = uint64_t{1} << 63;

bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The size of a duration in nanoseconds, without its sign.
uint64_t magnitude(std::chrono::nanoseconds value) {
  const auto count = static_cast<uint64_t>(value.count());
  return value.count() < 0 ? 0 - count : count;
}

// The magnitude of one "<number><unit>" pair on its own, read as a negative
// duration so that the one magnitude only a negative duration holds (2^63)
// is accepted too.
std::optional<uint64_t> pairMagnitude(std::string_view pair) {
  auto parsed = handler::parseDuration("-" + std::string(pair));
  if (!parsed) return std::nullopt;
  return magnitude(*parsed);
}

std::optional<double> unitScale(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  if (unit == "m") return 60e9;
  if (unit == "h") return 3600e9;
  return std::nullopt;
}

// A pair's value is its decimal number times its unit, give or take the
// nanosecond that truncation and the dropped far fraction digits lose.
std::string checkPairValue(std::string_view number, std::string_view unit, uint64_t value) {
  const auto scale = unitScale(unit);
  if (!scale) return "accepted unknown unit \"" + std::string(unit) + "\"";
  const long double exact = std::strtold(std::string(number).c_str(), nullptr) * *scale;
  const long double slack = 2 + exact * 1e-15L;
  if (std::fabs(static_cast<long double>(value) - exact) > slack) {
    return "pair \"" + std::string(number) + std::string(unit) + "\" gives " +
           std::to_string(value) + " ns";
  }
  return {};
}

// A duration is the sum of its pairs: each pair, read alone, must be
// accepted, and the magnitudes must add up without wrapping.
std::string checkPairsAddUp(std::string_view body, uint64_t whole) {
  if (body == "0") return {};
  unsigned __int128 sum = 0;
  while (!body.empty()) {
    size_t number_end = 0;
    while (number_end < body.size() && isNumberByte(body[number_end])) ++number_end;
    size_t pair_end = number_end;
    while (pair_end < body.size() && !isNumberByte(body[pair_end])) ++pair_end;
    const std::string_view pair = body.substr(0, pair_end);
    const auto value = pairMagnitude(pair);
    if (!value) return "pair \"" + std::string(pair) + "\" is refused on its own";
    if (std::string broken =
            checkPairValue(pair.substr(0, number_end), pair.substr(number_end), *value);
        !broken.empty()) {
      return broken;
    }
    sum += *value;
    body.remove_prefix(pair_end);
  }
  if (sum != whole) return "the pairs do not add up to the whole duration";
  return {};
}

}  // namespace

std::string DurationOneInput(std::string_view data) {
  auto parsed = handler::parseDuration(data);
  if (!parsed) {
    if (parsed.error().Message().empty()) return "a refusal without a reason";
    return {};
  }
  const bool negative_text = data.starts_with('-');
  std::string_view body = data;
  if (negative_text || data.starts_with('+')) body.remove_prefix(1);

  if (negative_text && parsed->count() > 0) return "a negative text gives a positive duration";
  if (!negative_text && parsed->count() < 0) return "a positive text gives a negative duration";

  // The same text with the other sign gives the negated value; the most
  // negative duration has no positive counterpart and must be refused.
  const std::string flipped = (negative_text ? "+" : "-") + std::string(body);
  auto other = handler::parseDuration(flipped);
  if (magnitude(*parsed) == kMostNegativeMagnitude) {
    if (other) return "a duration of 2^63 ns accepted with a positive sign";
  } else if (!other) {
    return "refused with the other sign: " + other.error().Message();
  } else if (other->count() != -parsed->count()) {
    return "the other sign does not negate the value";
  }
  return checkPairsAddUp(body, magnitude(*parsed));
}

}  // namespace fuzz
