/*
 * Keeps the two default file names in function-local statics, so each is initialised on first use
 * regardless of static initialisation order. The setters overwrite them, and initArgs overwrites
 * them from positional arguments.
 */
#include "common/clar/path_defaults.h"

#include <utility>

namespace clar {
namespace {

std::string& configFileName() {
  static std::string name = "filesystem_agent_plugin_cfg.json";
  return name;
}

std::string& logFileName() {
  static std::string name = "vlm_filesystem_agent_plugin.log";
  return name;
}

}  // namespace

const std::string& DefaultConfigFileName() { return configFileName(); }
void SetDefaultConfigFileName(std::string name) { configFileName() = std::move(name); }

const std::string& DefaultLogFileName() { return logFileName(); }
void SetDefaultLogFileName(std::string name) { logFileName() = std::move(name); }

void initArgs(const std::vector<std::string>& args) {
  if (args.size() <= 5) return;
  SetDefaultLogFileName(args[2]);
  SetDefaultConfigFileName(args[1]);
}

}  // namespace clar
