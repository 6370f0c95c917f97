// The plugin's configuration record and its loader.
//
// LoadConfig fills a new record once, from environment variables and defaults
// first and then from a JSON file whose values win, and keeps it for the rest
// of the run. The kept record is read-only afterwards and may be read from any
// thread; LoadConfig itself runs on the start-up thread only.
#pragma once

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
