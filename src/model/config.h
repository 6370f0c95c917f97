// The plugin's configuration record and its loader.
//
// LoadConfig fills a new record once, from environment variables and defaults
// first and then from a JSON file whose values win, and keeps it for the rest
// of the run. The kept record is read-only afterwards and may be read from any
// thread; LoadConfig itself runs on the start-up thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace model {

struct PluginPath {
  std::string Command;  // request path of the query route
  bool operator==(const PluginPath&) const = default;
};

struct AgentPath {
  std::string Data;  // broker path put on every normal reply
  bool operator==(const AgentPath&) const = default;
};

struct FileSystemPluginConfig {
  model::PluginPath PluginPath;
  model::AgentPath AgentPath;
  std::string RequestTimeout;  // a duration text, parsed by the request cycle
  std::string LogLevel;        // read and kept; the process logger's level is fixed at start-up

  // Operator controls. Their defaults keep the plugin's replies as they were
  // before the controls existed.
  std::string QueryTimeout;         // duration text: how long the lookups may take (empty: 20s)
  bool OneFileSystem = false;       // walks do not enter directories on other file systems
  bool SkipUnreadable = false;      // unreadable subdirectories add nothing instead of failing
  bool CountHardLinksOnce = false;  // a file with several links adds its size once per walk
  int64_t WalkThreads = 0;          // most threads one walk uses; 0: automatic
  bool BackgroundPriority = false;  // walks run at idle I/O class and nice 19

  bool operator==(const FileSystemPluginConfig&) const = default;
};

// Returns the kept configuration, or reads it from path (and keeps it when
// that succeeds). After a success the path is not looked at again.
std::expected<std::shared_ptr<const FileSystemPluginConfig>, exception::Error> LoadConfig(
    std::string_view path);

// Reads a new record: the environment pass, then the first JSON value of the
// file at the cleaned path decoded over it. Logs its progress and failures.
std::expected<FileSystemPluginConfig, exception::Error> ReadConfigFromJSON(std::string_view path);

// For tests: forget the kept configuration.
void ResetLoadedConfigForTesting();

}  // namespace model
