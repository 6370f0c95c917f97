/*
 * Checks the backup naming scheme end to end. It covers how an active path splits into directory,
 * prefix and extension, how a rotation time becomes a stamp and a file name, and which directory
 * entries ParseBackupName accepts. The functions are chained: a split feeds both BackupFileName
 * and ParseBackupName, and a name that was written is parsed back so its time can be compared.
 */
#include "common/runtime/logfile/backup_name.h"

#include <gtest/gtest.h>

namespace logfile {
namespace {

using namespace std::chrono;

// Builds a UTC time point from calendar fields. sys_days counts whole days since the epoch with no
// time zone, and the hour, minute, second and millisecond offsets are added on top.
TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) +
         seconds(s) + milliseconds(ms);
}

// A path with no directory gets "." and one at the root keeps "/". Only the last dot of the file
// name starts the extension, so app.v2.log keeps app.v2 as its prefix, and a dot in the directory
// (logs.d) gives no extension.
TEST(SplitActivePath, SeparatesDirectoryPrefixAndExtension) {
  static const struct {
    const char* path;
    NameParts want;
  } kCases[] = {
      {"/usr/local/bin/worker.log", {"/usr/local/bin", "worker", ".log"}},
      {"worker.log", {".", "worker", ".log"}},
      {"/worker.log", {"/", "worker", ".log"}},
      {"logs/app.v2.log", {"logs", "app.v2", ".log"}},
      {"logs/worker", {"logs", "worker", ""}},
      {"logs.d/worker", {"logs.d", "worker", ""}},
  };
  for (const auto& c : kCases) {
    const NameParts got = SplitActivePath(c.path);
    EXPECT_EQ(got.dir, c.want.dir) << c.path;
    EXPECT_EQ(got.prefix, c.want.prefix) << c.path;
    EXPECT_EQ(got.ext, c.want.ext) << c.path;
  }
}

// The first input is 4 ms plus 211 µs and 999 ns, and truncation keeps .004. The second input sits
// 1 µs short of a new year and must still print 23-59-59.999 rather than rolling over into 2001.
TEST(FormatStamp, WritesUtcWithMillisecondsRoundedDown) {
  const TimePoint t = utc(2019, 3, 7, 14, 5, 9, 4) + microseconds(211) + nanoseconds(999);
  EXPECT_EQ(FormatStamp(t), "2019-03-07T14-05-09.004");
  EXPECT_EQ(BackupFileName(SplitActivePath("/usr/local/bin/worker.log"), t),
            "worker-2019-03-07T14-05-09.004.log");
  EXPECT_EQ(FormatStamp(utc(2000, 12, 31, 23, 59, 59, 999) + microseconds(999)),
            "2000-12-31T23-59-59.999");
}

TEST(ParseBackupName, RecognisesOnlyBackupsOfThisFile) {
  const NameParts worker = SplitActivePath("/var/log/worker.log");
  static const struct {
    const char* name;
    bool is_backup;
    bool compressed;
  } kCases[] = {
      {"worker-2019-03-07T14-05-09.004.log", true, false},
      {"worker-2019-03-07T14-05-09.004.log.gz", true, true},
      {"worker-2020-02-29T00-00-00.000.log", true, false},  // leap day
      {"worker.log", false, false},                         // the active file
      {"worker-AuditTrail.log", false, false},              // another logger
      {"worker-AuditTrail-2019-03-07T14-05-09.004.log", false, false},
      {"worker-2019-03-07T14-05-09.004.txt", false, false},
      {"worker-2019-03-07T14-05-09.004.log.zip", false, false},
      {"worker-2019-03-07T14-05-09.004.log.gz.gz", false, false},
      {"other-2019-03-07T14-05-09.004.log", false, false},
      {"worker2019-03-07T14-05-09.004.log", false, false},
      {"worker-2019-03-07T14-05-09.04.log", false, false},   // short milliseconds
      {"worker-2019-03-07 14-05-09.004.log", false, false},  // space for T
      {"worker-2019-03-07T14:05:09.004.log", false, false},
      {"worker-2019-13-07T14-05-09.004.log", false, false},  // month 13
      {"worker-2019-00-07T14-05-09.004.log", false, false},
      {"worker-2019-02-29T14-05-09.004.log", false, false},  // not a leap year
      {"worker-2019-04-31T14-05-09.004.log", false, false},
      {"worker-2019-03-07T24-00-00.000.log", false, false},
      {"worker-2019-03-07T14-60-09.004.log", false, false},
      {"worker-2019-03-07T14-05-60.004.log", false, false},
      {"worker-+019-03-07T14-05-09.004.log", false, false},
      {"worker-2019-03-07T14-05-09.004.log.log", false, false},
  };
  for (const auto& c : kCases) {
    const auto got = ParseBackupName(worker, c.name);
    EXPECT_EQ(got.has_value(), c.is_backup) << c.name;
    // These fields are compared only when both sides agree the name is a backup; a disagreement
    // about has_value is already reported above.
    if (got && c.is_backup) {
      EXPECT_EQ(got->compressed, c.compressed) << c.name;
      EXPECT_EQ(got->name, c.name);
    }
  }
}

TEST(ParseBackupName, ReadsTheStampBackAsTheRotationTime) {
  const NameParts parts = SplitActivePath("worker.log");
  const TimePoint t = utc(2019, 3, 7, 14, 5, 9, 4);
  // The written time is 700 µs past a whole millisecond. The stamp drops those microseconds, so
  // the parsed time equals t, not the time that was written.
  const auto plain = ParseBackupName(parts, BackupFileName(parts, t + microseconds(700)));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->time, t);
  const auto gz = ParseBackupName(parts, BackupFileName(parts, t) + ".gz");
  ASSERT_TRUE(gz.has_value());
  EXPECT_EQ(gz->time, t);
}

// Without an extension the stamp ends the name and .gz marks compression. When the active file
// itself ends in .gz, that .gz is its extension, so a single .gz is the plain backup and a second
// .gz is the compressed form.
TEST(ParseBackupName, HandlesExtensionlessAndGzipNamedActiveFiles) {
  const TimePoint t = utc(2021, 1, 2, 3, 4, 5, 6);
  static const struct {
    const char* active;
    const char* name;
    bool compressed;
  } kCases[] = {
      {"logs/worker", "worker-2021-01-02T03-04-05.006", false},
      {"logs/worker", "worker-2021-01-02T03-04-05.006.gz", true},
      {"logs/trace.gz", "trace-2021-01-02T03-04-05.006.gz", false},
      {"logs/trace.gz", "trace-2021-01-02T03-04-05.006.gz.gz", true},
  };
  for (const auto& c : kCases) {
    const auto got = ParseBackupName(SplitActivePath(c.active), c.name);
    ASSERT_TRUE(got.has_value()) << c.active << " " << c.name;
    EXPECT_EQ(got->compressed, c.compressed) << c.active << " " << c.name;
    EXPECT_EQ(got->time, t) << c.active << " " << c.name;
  }
  // The bare active name carries no stamp and is not a backup of itself.
  EXPECT_FALSE(ParseBackupName(SplitActivePath("logs/worker"), "worker").has_value());
}

}  // namespace
}  // namespace logfile
