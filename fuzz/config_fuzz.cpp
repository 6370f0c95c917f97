#include <string>
#include <string_view>

#include "common/json/writer.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/utf8_reference.h"
#include "src/model/config_decode.h"

namespace fuzz {
namespace {

// What the record holds before the file is decoded over it (the values the
// environment pass could have left).
model::FileSystemPluginConfig startingRecord() {
  model::FileSystemPluginConfig config;
  config.PluginPath.Command = "/from/environment";
  config.AgentPath.Data = "/agent";
  config.RequestTimeout = "7s";
  config.LogLevel = "DEBUG";
  return config;
}

// The configuration file that holds config, with the keys as documented.
std::string configFile(const model::FileSystemPluginConfig& config) {
  json::Writer w;
  w.BeginObject();
  w.Key("pluginPath");
  w.BeginObject();
  w.Key("command");
  w.String(config.PluginPath.Command);
  w.EndObject();
  w.Key("agentPath");
  w.BeginObject();
  w.Key("data");
  w.String(config.AgentPath.Data);
  w.EndObject();
  w.Key("requestTimeout");
  w.String(config.RequestTimeout);
  w.Key("logLevel");
  w.String(config.LogLevel);
  w.Key("queryTimeout");
  w.String(config.QueryTimeout);
  w.Key("oneFileSystem");
  w.Bool(config.OneFileSystem);
  w.Key("skipUnreadable");
  w.Bool(config.SkipUnreadable);
  w.Key("countHardLinksOnce");
  w.Bool(config.CountHardLinksOnce);
  w.Key("walkThreads");
  w.Int(config.WalkThreads);
  w.Key("backgroundPriority");
  w.Bool(config.BackgroundPriority);
  w.EndObject();
  return w.Take();
}

bool allValidUTF8(const model::FileSystemPluginConfig& config) {
  return IsValidUTF8(config.PluginPath.Command) && IsValidUTF8(config.AgentPath.Data) &&
         IsValidUTF8(config.RequestTimeout) && IsValidUTF8(config.LogLevel) &&
         IsValidUTF8(config.QueryTimeout);
}

}  // namespace

std::string ConfigOneInput(std::string_view data) {
  model::FileSystemPluginConfig once = startingRecord();
  const exception::Error first = model::decodeConfig(data, once);
  if (first && first.Message().empty()) return "a refusal without a reason";

  // Decoding only ever sets fields from the text, so a second pass over its
  // own result changes nothing and stops at the same problem.
  model::FileSystemPluginConfig twice = once;
  const exception::Error second = model::decodeConfig(data, twice);
  if (!(twice == once)) return "decoding twice differs from decoding once";
  if (second.Message() != first.Message()) return "decoding twice gives another error";

  // The record, written back as a file with the documented keys, reads back
  // whole over an empty record.
  if (!allValidUTF8(once)) return "a decoded field is not valid UTF-8";
  model::FileSystemPluginConfig again;
  const std::string file = configFile(once);
  if (exception::Error err = model::decodeConfig(file, again); err) {
    return "the written configuration is refused: " + err.Message();
  }
  if (!(again == once)) return "the written configuration reads back differently";
  return {};
}

}  // namespace fuzz
