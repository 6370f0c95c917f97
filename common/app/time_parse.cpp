/*
 * Parses the two fixed layouts by chaining scanner steps with &&, so the first failing step ends
 * the chain and its message is the one kept. The scanner owns the cursor and that first error.
 * Range checks and the conversion to UTC seconds happen in toTime only after the whole text has
 * been read. The same scanner is passed to toTime so a range problem is reported through it.
 */
#include "common/app/time_parse.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/runtime/util/ascii.h"
#include "common/runtime/util/civil.h"

namespace app {
namespace {

// The layouts are used only inside error messages, to name the expected form.
constexpr std::string_view kRFC1123ZLayout = "Mon, 02 Jan 2006 15:04:05 -0700";
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

// Array order is significant: Name returns the position, and a month's number is its index plus
// one.
constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The calendar fields of a parsed text.
struct civilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;
};

// Reads one text from left to right; the first failure is kept as an error
// that names the text, the layout, the problem and the offset.
class scanner {
 public:
  scanner(std::string_view text, std::string_view layout) : text_(text), layout_(layout) {}

  bool Literal(std::string_view want) {
    // The cursor never passes the end, so substr at the end yields a shorter piece that compares
    // unequal instead of throwing.
    if (text_.substr(pos_, want.size()) != want) return Fail(format::Sprintf("want %q", want));
    pos_ += want.size();
    return true;
  }

  // Digits accumulate left to right: "2023" gives 2, 20, 202, 2023. The cursor moves only after
  // every digit is read, so an error offset points at the field's start, e.g. "3 Feb" fails at
  // offset 5.
  bool Digits(size_t count, int& value, std::string_view what) {
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (pos_ + i >= text_.size() || !util::AsciiIsDigit(text_[pos_ + i])) {
        return Fail(format::Sprintf("want %s of %d digits", what, static_cast<int>(count)));
      }
      value = value * 10 + (text_[pos_ + i] - '0');
    }
    pos_ += count;
    return true;
  }

  // The index of the name at the cursor (compared without letter case).
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index, std::string_view what) {
    for (size_t i = 0; i < N; ++i) {
      // The first matching entry wins. Each name is compared against a piece of the same length
      // taken at the cursor.
      if (util::EqualsIgnoreCase(text_.substr(pos_, names[i].size()), names[i])) {
        index = static_cast<int>(i);
        pos_ += names[i].size();
        return true;
      }
    }
    return Fail(format::Sprintf("want %s", what));
  }

  // An optional fraction of a second: a dot or comma and one to nine digits.
  bool Fraction(int32_t& nanos) {
    nanos = 0;
    if (pos_ >= text_.size() || (text_[pos_] != '.' && text_[pos_] != ',')) return true;
    size_t digits = 0;
    // Each digit adds its value times the scale for its place: ".25" gives 2×100000000 +
    // 5×10000000 = 250000000 ns.
    int32_t scale = 100'000'000;
    while (pos_ + 1 + digits < text_.size() && util::AsciiIsDigit(text_[pos_ + 1 + digits])) {
      // This check runs only when a tenth digit is actually present.
      if (digits == 9) return Fail("want at most nine fraction digits");
      nanos += scale * (text_[pos_ + 1 + digits] - '0');
      scale /= 10;
      ++digits;
    }
    // A dot or comma with no digit after it is an error, not an absent fraction.
    if (digits == 0) return Fail("want fraction digits");
    pos_ += 1 + digits;
    return true;
  }

  // A sign and hours and minutes, separated as the layout says.
  bool Offset(std::string_view separator, int32_t& seconds) {
    if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) {
      return Fail("want a signed zone offset");
    }
    const int sign = text_[pos_] == '-' ? -1 : 1;
    ++pos_;
    int hours = 0;
    int minutes = 0;
    if (!Digits(2, hours, "offset hours") || !Literal(separator) ||
        !Digits(2, minutes, "offset minutes")) {
      return false;
    }
    // Offsets range up to ±23:59, so "+2400" fails.
    if (hours > 23 || minutes > 59) return Fail("zone offset out of range");
    // "-1330" gives -(13×3600 + 30×60) = -48600.
    seconds = sign * (hours * 3600 + minutes * 60);
    return true;
  }

  bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Fail always returns false, so this is true only at the end of the text.
  bool End() { return pos_ == text_.size() || Fail("want the end of the text"); }

  bool Fail(std::string problem) {
    // Only the first problem is kept; later failures in a chain leave it unchanged.
    if (!error_) {
      error_ = exception::Errorf("parsing time %q as %q: %s at offset %d", text_, layout_, problem,
                                 static_cast<int>(pos_));
    }
    return false;
  }

  // A field that read well but lies outside its range.
  void Invalid(std::string_view problem) {
    // This message has no offset, since the whole text had already been read.
    if (!error_) error_ = exception::Errorf("parsing time %q: %s", text_, problem);
  }

  const exception::Error& Err() const { return error_; }

 private:
  std::string_view text_;
  std::string_view layout_;
  size_t pos_ = 0;
  exception::Error error_;
};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1..12. The leap rule gives 29 days for 2024 and 2000, but 28 for
  // 1900.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The first field outside its range, or nothing.
const char* rangeProblem(const civilTime& t) {
  if (t.month < 1 || t.month > 12) return "month out of range";
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return "day out of range";
  // Digits only produce non-negative values, so only upper bounds need checking.
  if (t.hour > 23) return "hour out of range";
  if (t.minute > 59) return "minute out of range";
  if (t.second > 59) return "second out of range";
  return nullptr;
}

std::expected<Time, exception::Error> toTime(const civilTime& t, scanner& scan) {
  if (const char* problem = rangeProblem(t)) {
    scan.Invalid(problem);
    return std::unexpected(scan.Err());
  }
  // The fields are first read as local time and the offset is then subtracted. For 14:53:11 at
  // +0200, the local seconds exceed the UTC instant by 7200.
  const int64_t local_seconds = util::DaysFromCivil(t.year, t.month, t.day) * 86400 +
                                t.hour * 3600 + t.minute * 60 + t.second;
  return Time{local_seconds - t.offset_seconds, t.nanos, t.offset_seconds};
}

}  // namespace

std::expected<Time, exception::Error> ParseRFC1123Z(std::string_view text) {
  scanner scan(text, kRFC1123ZLayout);
  civilTime t;
  int weekday = 0;
  int month_index = 0;
  // The weekday is read but not used afterwards, so it need not match the date.
  const bool ok = scan.Name(kWeekdays, weekday, "a weekday abbreviation") && scan.Literal(", ") &&
                  scan.Digits(2, t.day, "day") && scan.Literal(" ") &&
                  scan.Name(kMonths, month_index, "a month abbreviation") && scan.Literal(" ") &&
                  scan.Digits(4, t.year, "year") && scan.Literal(" ") &&
                  scan.Digits(2, t.hour, "hour") && scan.Literal(":") &&
                  scan.Digits(2, t.minute, "minute") && scan.Literal(":") &&
                  scan.Digits(2, t.second, "second") && scan.Fraction(t.nanos) &&
                  scan.Literal(" ") && scan.Offset("", t.offset_seconds) && scan.End();
  if (!ok) return std::unexpected(scan.Err());
  // Name gives a 0-based index, while the range checks expect months 1..12.
  t.month = month_index + 1;
  return toTime(t, scan);
}

std::expected<Time, exception::Error> ParseRFC3339(std::string_view text) {
  scanner scan(text, kRFC3339Layout);
  civilTime t;
  bool ok = scan.Digits(4, t.year, "year") && scan.Literal("-") &&
            scan.Digits(2, t.month, "month") && scan.Literal("-") && scan.Digits(2, t.day, "day") &&
            scan.Literal("T") && scan.Digits(2, t.hour, "hour") && scan.Literal(":") &&
            scan.Digits(2, t.minute, "minute") && scan.Literal(":") &&
            scan.Digits(2, t.second, "second") && scan.Fraction(t.nanos);
  if (ok) {
    // Only an uppercase 'Z' means UTC. A lowercase 'z' goes to Offset and fails, and a numeric
    // offset must contain the colon.
    ok = scan.At('Z') ? scan.Literal("Z") : scan.Offset(":", t.offset_seconds);
    ok = ok && scan.End();
  }
  if (!ok) return std::unexpected(scan.Err());
  return toTime(t, scan);
}

}  // namespace app
