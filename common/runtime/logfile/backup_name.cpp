/*
 * Names and recognises the backup copies of a log file. SplitActivePath breaks the active file's
 * path into directory, prefix and extension. BackupFileName inserts "-" and a millisecond
 * timestamp between prefix and extension. ParseBackupName reverses that for a file name found on
 * disk, with or without the compressed suffix. Parsing accepts only the exact stamp layout that
 * FormatStamp writes, with real calendar dates and in-range times, so other files in the directory
 * are not taken for backups.
 */
#include "common/runtime/logfile/backup_name.h"

#include <cstdio>

namespace logfile {
namespace {

// 4+1+2+1+2+1+2+1+2+1+2+1+3 = 23 characters, the fixed width FormatStamp produces.
constexpr size_t kStampLength = 23;  // YYYY-MM-DDTHH-MM-SS.mmm

// Reads width decimal digits at text[at]; no sign, no spaces.
std::optional<int> digits(std::string_view text, size_t at, size_t width) {
  // The caller must ensure at + width ≤ text.size(); parseStamp does so through its length check.
  // At most four digits are read, so value cannot overflow.
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<TimePoint> parseStamp(std::string_view s) {
  if (s.size() != kStampLength) return std::nullopt;
  constexpr struct {
    size_t at;
    char c;
  } kSeparators[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& sep : kSeparators) {
    if (s[sep.at] != sep.c) return std::nullopt;
  }
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  const auto milli = digits(s, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !milli) return std::nullopt;
  // Month and day are not range-checked here: year_month_day::ok() below rejects month 13 or day
  // 30 of February.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::milliseconds(*milli);
}

// The time of an uncompressed backup name S-<stamp>E.
std::optional<TimePoint> parseUncompressed(const NameParts& parts, std::string_view name) {
  // The prefix and extension must both match, and a '-' must follow the prefix. What lies between
  // must then parse as a stamp.
  if (!name.starts_with(parts.prefix) || !name.ends_with(parts.ext)) return std::nullopt;
  name.remove_prefix(parts.prefix.size());
  // The size check ensures that after the '-' there is still room for the extension, so prefix and
  // extension cannot overlap within a short name.
  if (name.size() < parts.ext.size() + 1 || name.front() != '-') return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(parts.ext.size());
  return parseStamp(name);
}

}  // namespace

// Example: "/var/log/app.log" gives dir "/var/log", prefix "app", ext ".log". "/app.log" gives dir
// "/", and "app" gives dir ".", prefix "app" and an empty ext.
NameParts SplitActivePath(std::string_view path) {
  NameParts parts;
  std::string_view base = path;
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    parts.dir = slash == 0 ? "/" : std::string(path.substr(0, slash));
    base = path.substr(slash + 1);
  } else {
    parts.dir = ".";
  }
  // The last dot splits, so "a.b.log" keeps "a.b" as prefix. Without a dot, substr(0, npos) makes
  // the whole base the prefix.
  const size_t dot = base.rfind('.');
  parts.prefix = std::string(base.substr(0, dot));
  if (dot != std::string_view::npos) parts.ext = std::string(base.substr(dot));
  return parts;
}

std::string FormatStamp(TimePoint when) {
  using namespace std::chrono;
  // floor, not a cast, so times before the epoch round down to the earlier day and millisecond
  // rather than toward zero.
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(ms - day);
  // snprintf truncates rather than overflows, and 48 bytes exceed the 23 a four-digit year needs.
  char out[48];  // room for any int the compiler imagines
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d-%02d-%02d.%03d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return out;
}

std::string BackupFileName(const NameParts& parts, TimePoint when) {
  return parts.prefix + "-" + FormatStamp(when) + parts.ext;
}

std::optional<Backup> ParseBackupName(const NameParts& parts, std::string_view name) {
  // The name with no compressed suffix is tried first, so such a name reports compressed as false.
  if (auto time = parseUncompressed(parts, name)) return Backup{std::string(name), *time, false};
  // An extension that itself ends in ".gz" makes both readings possible, so
  // the plain one is tried first.
  if (name.ends_with(kCompressedSuffix)) {
    const auto plain = name.substr(0, name.size() - kCompressedSuffix.size());
    // The stored name keeps the suffix, and only the time is read from the part before it.
    if (auto time = parseUncompressed(parts, plain)) return Backup{std::string(name), *time, true};
  }
  return std::nullopt;
}

}  // namespace logfile
