#include "src/model/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/util.h"
#include "src/model/config_decode.h"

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
  std::function<std::string&(FileSystemPluginConfig&)> field;
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

const std::vector<envField>& envFields() {
  static const std::vector<envField> fields = {
      {"FSO_PLUGINPATH", "Command", "FSO_COMMAND_PATH", "/filesystem/command", true,
       [](FileSystemPluginConfig& c) -> std::string& { return c.PluginPath.Command; }},
      {"FSO_AGENTPATH", "Data", "FSO_DATA_PATH", "/filesystem", true,
       [](FileSystemPluginConfig& c) -> std::string& { return c.AgentPath.Data; }},
      {"FSO", "RequestTimeout", "", std::nullopt, false,
       [](FileSystemPluginConfig& c) -> std::string& { return c.RequestTimeout; }},
      {"FSO", "LogLevel", "FSO_LOG_LEVEL", std::nullopt, false,
       [](FileSystemPluginConfig& c) -> std::string& { return c.LogLevel; }},
  };
  return fields;
}

// Fills the record from the environment; a variable that is set but empty
// counts. Stops at a required field with neither variable nor default.
exception::Error environmentPass(FileSystemPluginConfig& config) {
  for (const envField& f : envFields()) {
    const std::string primary = upper(std::string(f.prefix) + "_" +
                                      std::string(f.tag.empty() ? f.name : f.tag));
    const char* value = std::getenv(primary.c_str());
    if (value == nullptr && !f.tag.empty()) value = std::getenv(upper(f.tag).c_str());
    if (value != nullptr) {
      f.field(config) = value;
    } else if (f.fallback) {
      f.field(config) = std::string(*f.fallback);
    } else if (f.required) {
      return exception::Errorf("required key %s missing value",
                               upper(f.tag.empty() ? primary : f.tag));
    }
  }
  return {};
}

std::expected<std::string, exception::Error> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(exception::PosixError("open", path, errno));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(exception::PosixError("read", path, err));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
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
  if (auto err = environmentPass(config)) {
    log->Error(txid, "ReadConfigFromJSON", "Reading env variables failed: %s", err);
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
