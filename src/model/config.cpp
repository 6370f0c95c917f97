#include "src/model/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "common/io/io.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/ascii.h"
#include "common/runtime/util/util.h"
#include "src/model/config_decode.h"
#include "src/model/config_values.h"

namespace model {
namespace {

// One leaf field of the environment pass. The variable names follow one rule:
// the primary name is the enclosing prefix, "_" and the field's key (its tag
// if it has one, else its name), upper case; the alternative name is the tag.
struct envField {
  std::string_view prefix;  // "FSO", or the enclosing record's primary name
  std::string_view name;
  std::string_view tag;  // empty when the field has none
  std::optional<std::string_view> fallback;
  bool required;
  // Stores a variable's value; fails when the text is not a value of the
  // field's type.
  std::function<exception::Error(FileSystemPluginConfig&, std::string_view)> store;
};

template <std::string FileSystemPluginConfig::*field>
exception::Error storeText(FileSystemPluginConfig& config, std::string_view value) {
  config.*field = std::string(value);
  return {};
}

template <bool FileSystemPluginConfig::*field>
exception::Error storeBool(FileSystemPluginConfig& config, std::string_view value) {
  auto parsed = ParseBool(value);
  if (!parsed) return parsed.error();
  config.*field = *parsed;
  return {};
}

exception::Error storeWalkThreads(FileSystemPluginConfig& config, std::string_view value) {
  auto parsed = ParseWalkThreads(value);
  if (!parsed) return parsed.error();
  config.WalkThreads = *parsed;
  return {};
}

const std::vector<envField>& envFields() {
  using C = FileSystemPluginConfig;
  static const std::vector<envField> fields = {
      {"FSO_PLUGINPATH", "Command", "FSO_COMMAND_PATH", "/filesystem/command", true,
       [](C& c, std::string_view v) -> exception::Error {
         c.PluginPath.Command = std::string(v);
         return {};
       }},
      {"FSO_AGENTPATH", "Data", "FSO_DATA_PATH", "/filesystem", true,
       [](C& c, std::string_view v) -> exception::Error {
         c.AgentPath.Data = std::string(v);
         return {};
       }},
      {"FSO", "RequestTimeout", "", std::nullopt, false, storeText<&C::RequestTimeout>},
      {"FSO", "LogLevel", "FSO_LOG_LEVEL", std::nullopt, false, storeText<&C::LogLevel>},
      {"FSO", "QueryTimeout", "", std::nullopt, false, storeText<&C::QueryTimeout>},
      {"FSO", "OneFileSystem", "", std::nullopt, false, storeBool<&C::OneFileSystem>},
      {"FSO", "SkipUnreadable", "", std::nullopt, false, storeBool<&C::SkipUnreadable>},
      {"FSO", "CountHardLinksOnce", "", std::nullopt, false, storeBool<&C::CountHardLinksOnce>},
      {"FSO", "WalkThreads", "", std::nullopt, false, storeWalkThreads},
      {"FSO", "BackgroundPriority", "", std::nullopt, false, storeBool<&C::BackgroundPriority>},
  };
  return fields;
}

// What the environment pass found wrong: a required field without a value
// (logged, and loading goes on) or a variable whose value does not fit its
// field (loading fails).
struct envProblems {
  exception::Error missing;
  exception::Error invalid;
};

// Fills the record from the environment; a variable that is set but empty
// counts. Stops at a required field with neither variable nor default, and at
// a value that does not fit its field.
envProblems environmentPass(FileSystemPluginConfig& config) {
  for (const envField& f : envFields()) {
    std::string name = util::AsciiStrToUpper(std::string(f.prefix) + "_" +
                                             std::string(f.tag.empty() ? f.name : f.tag));
    const char* value = std::getenv(name.c_str());
    if (value == nullptr && !f.tag.empty()) {
      name = util::AsciiStrToUpper(f.tag);
      value = std::getenv(name.c_str());
    }
    if (value != nullptr) {
      if (exception::Error err = f.store(config, value)) {
        return {{}, exception::Errorf("variable %s=%q: %s", name, value, err)};
      }
    } else if (f.fallback) {
      if (exception::Error err = f.store(config, *f.fallback)) return {{}, err};
    } else if (f.required) {
      return {exception::Errorf("required key %s missing value", name), {}};
    }
  }
  return {};
}

std::expected<std::string, exception::Error> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(exception::PosixError("open", path, errno));
  io::FdReader reader(fd, path);
  std::string text;
  const exception::Error err = io::ReadAll(reader, text);
  ::close(fd);
  if (err) return std::unexpected(err);
  return text;
}

std::shared_ptr<const FileSystemPluginConfig>& kept() {
  static std::shared_ptr<const FileSystemPluginConfig> config;
  return config;
}

}  // namespace

std::expected<FileSystemPluginConfig, exception::Error> ReadConfigFromJSON(std::string_view path) {
  auto log = logger::Get();
  const std::string txid(logger::kNilTransactionID);
  log->Debug(txid, "Looking for JSON config file (%s)", path);

  FileSystemPluginConfig config;
  const envProblems env = environmentPass(config);
  if (env.missing) {
    log->Error(txid, "ReadConfigFromJSON", "Reading env variables failed: %s", env.missing);
  }
  if (env.invalid) {
    log->Error(txid, "ReadConfigFromJSON", "Reading env variables failed: %s", env.invalid);
    return std::unexpected(env.invalid);
  }

  auto text = readFile(util::CleanPath(path));
  if (!text) {
    log->Error(txid, "ReadConfigFromJSON", "Reading configuration from JSON (%s) failed: %s", path,
               text.error());
    return std::unexpected(text.error());
  }
  if (auto err = decodeConfig(*text, config)) {
    log->Error(txid, "ReadConfigFromJSON", "Reading configuration from JSON (%s) failed: %s", path,
               err);
    return std::unexpected(err);
  }
  log->Debug(txid, "Configuration has been read from JSON (%s) successfully", path);
  return config;
}

std::expected<std::shared_ptr<const FileSystemPluginConfig>, exception::Error> LoadConfig(
    std::string_view path) {
  if (kept()) return kept();
  auto config = ReadConfigFromJSON(path);
  if (!config) return std::unexpected(config.error());
  kept() = std::make_shared<const FileSystemPluginConfig>(std::move(*config));
  return kept();
}

void ResetLoadedConfigForTesting() { kept().reset(); }

}  // namespace model
