// Entry and Attributes: what the plugin reports to the agent about one
// requested path, one Entry per path, sent as a JSON array (entry_json.h).
//
// Plain records: each Entry owns its Attributes and each Attributes its times;
// nothing is shared between entries. Thread-compatible like any value.
// Created, FileVersion and ProductVersion are never filled on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace filesystem {

// The platform every entry of this plugin names.
inline constexpr std::string_view kLinuxPlatform = "linux";

// A point in time in UTC: seconds since 1970-01-01 00:00:00 UTC plus
// nanoseconds, as the stat record's timespec holds it. Kept as two integers so
// that any file time, however far off, is held without overflow.
struct Time {
  int64_t Seconds = 0;
  int32_t Nanos = 0;  // 0..999999999

  bool operator==(const Time&) const = default;
};

struct Attributes {
  bool IsDirectory = false;
  // A file: its size; a directory: the total size of the non-directories
  // beneath it (or its own size when that could not be summed).
  int64_t SizeInBytes = 0;
  std::optional<Time> Created;
  std::optional<Time> LastModified;
  std::optional<Time> LastAccessed;
  std::string FileVersion;
  std::string ProductVersion;
  // A directory: the non-directories and the directories directly inside it.
  int64_t FileCount = 0;
  int64_t DirCount = 0;

  bool operator==(const Attributes&) const = default;
};

struct Entry {
  // The path exactly as the request named it, before environment expansion.
  std::string Path;
  bool Exists = false;
  std::string Platform;
  // Present exactly when Exists is true.
  std::optional<filesystem::Attributes> Attributes;

  bool operator==(const Entry&) const = default;
};

}  // namespace filesystem
