/*
 * Converts duration text to a signed count of nanoseconds and back. parseDuration removes an
 * optional sign, then reads number-and-unit pairs. leadingInt and leadingFraction consume the
 * digits, and unitNanoseconds supplies the unit's factor. Each pair is added to an unsigned total
 * that is kept at or below kLimit, so 2^63 can still become INT64_MIN. formatDuration writes ns,
 * µs or ms below one second and an h/m/s form from one second up, with appendDecimal writing the
 * fraction.
 */
#include "src/handler/duration.h"

#include <cstdint>
#include <optional>

namespace handler {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // one past the largest positive count

exception::Error invalid(std::string_view original) {
  return exception::Errorf("time: invalid duration %q", original);
}

std::optional<uint64_t> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into value; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& value) {
  value = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // This is checked before multiplying, so value * 10 cannot wrap. For example,
    // 922337203685477581 exceeds kLimit / 10 = 922337203685477580 and is refused.
    if (value > kLimit / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    // Exactly 2^63 passes so that "-9223372036854775808ns" parses; a positive 2^63 is refused only
    // at the end of parseDuration.
    if (value > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading fraction digits; digits past what fits are dropped.
void leadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  value = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    // Excess digits are skipped instead of failing. scale grows only with kept digits, so value /
    // scale stays the kept prefix of the fraction.
    if (value > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
  // Every digit is consumed, kept or not, so the unit search starts after all of them.
  s.remove_prefix(i);
}

}  // namespace

std::expected<std::chrono::nanoseconds, exception::Error> parseDuration(std::string_view text) {
  const std::string_view original = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A bare zero is the only number allowed without a unit; the sign has already been removed here.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::unexpected(invalid(original));

  uint64_t total = 0;
  while (!s.empty()) {
    // For example, "--1s" fails here once its first '-' has been removed.
    if (!(s.front() == '.' || isDigit(s.front()))) return std::unexpected(invalid(original));
    const size_t before = s.size();
    uint64_t whole;
    if (!leadingInt(s, whole)) return std::unexpected(invalid(original));
    // Presence is judged by how much s shrank, because whole == 0 cannot tell "0" from no digits.
    const bool has_whole = s.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      leadingFraction(s, fraction, scale);
      has_fraction = s.size() != at;
    }
    // This rejects ".s", a dot with digits on neither side.
    if (!has_whole && !has_fraction) return std::unexpected(invalid(original));

    size_t unit_length = 0;
    // The unit runs up to the next digit or '.', so a space stays in it: "5 s" reports the unknown
    // unit " s".
    while (unit_length < s.size() && s[unit_length] != '.' && !isDigit(s[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) {
      return std::unexpected(exception::Errorf("time: missing unit in duration %q", original));
    }
    const std::string_view unit_text = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    const auto unit = unitNanoseconds(unit_text);
    if (!unit) {
      return std::unexpected(
          exception::Errorf("time: unknown unit %q in duration %q", unit_text, original));
    }
    // For example, "2562048h" fails because 2562048 > 2^63 / 3600000000000 = 2562047.
    if (whole > kLimit / *unit) return std::unexpected(invalid(original));
    uint64_t value = whole * *unit;
    if (fraction > 0) {
      // The fraction is scaled in double and truncated. For ".5s", this is 5 * (1000000000 / 10) =
      // 500000000.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(*unit) / scale));
      if (value > kLimit) return std::unexpected(invalid(original));
    }
    // value and total are each at most kLimit (2^63): checked before adding,
    // because their sum can reach 2^64 and wrap to 0.
    if (value > kLimit - total) return std::unexpected(invalid(original));
    total += value;
  }
  if (negative) {
    // Unsigned negation followed by the int64 cast: a total of 2^63 gives INT64_MIN, and
    // 1000000000 gives -1000000000.
    return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  }
  // A positive total must fit INT64_MAX, so "9223372036854775808ns" stops here.
  if (total > kLimit - 1) return std::unexpected(invalid(original));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Appends v / 10^digits with the fraction's trailing zeros dropped.
void appendDecimal(std::string& out, uint64_t v, int digits) {
  const uint64_t scale = [&] {
    uint64_t s = 1;
    for (int i = 0; i < digits; ++i) s *= 10;
    return s;
  }();
  out += std::to_string(v / scale);
  uint64_t fraction = v % scale;
  if (fraction == 0) return;
  std::string text = std::to_string(fraction);
  // Left-pads to digits places before trailing zeros go. For v = 1005 and digits = 3, the fraction
  // 5 becomes "005", giving "1.005".
  text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  while (text.back() == '0') text.pop_back();
  out += '.';
  out += text;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  // The magnitude of INT64_MIN does not fit an int64_t.
  const uint64_t v = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (v < 1'000) return out + std::to_string(v) + "ns";
  if (v < 1'000'000) {
    appendDecimal(out, v, 3);
    return out + "\u00b5s";
  }
  if (v < 1'000'000'000) {
    appendDecimal(out, v, 6);
    return out + "ms";
  }
  // Hours, minutes within the hour, and the remainder below a minute at nine decimals. For
  // 90000000000, this gives no hours, 1 minute and 30000000000, written as "1m30s".
  const uint64_t hours = v / 3'600'000'000'000;
  const uint64_t minutes = v / 60'000'000'000 % 60;
  const uint64_t rest = v % 60'000'000'000;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes follow whenever hours are written, so 3600000000000 gives "1h0m0s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  appendDecimal(out, rest, 9);
  return out + "s";
}

}  // namespace handler
