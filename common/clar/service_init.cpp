/*
 * Resolves serviceInit's paths and provides the process-wide instance. SetupOsArgs resets both
 * paths to the given defaults and stores the indices before the setup steps read them, so each
 * call fully replaces the previous resolution.
 */
#include "common/clar/service_init.h"

#include "common/runtime/util/util.h"

namespace clar {
namespace {

// The entry at index, or nothing when the index lies outside args.
const std::string* entryAt(const std::vector<std::string>& args, int64_t index) {
  // The sign is checked before the cast, so a negative index counts as absent; e.g. -1 with three
  // entries returns nothing.
  if (index < 0 || static_cast<uint64_t>(index) >= args.size()) return nullptr;
  return &args[static_cast<size_t>(index)];
}

}  // namespace

void serviceInit::SetupOsArgs(const std::string& configDefault, const std::string& logDefault,
                              const std::vector<std::string>& args, int64_t config_index,
                              int64_t log_index) {
  configFilePath = configDefault;
  logFilePath = logDefault;
  configIndex = config_index;
  logIndex = log_index;
  // Each step reads the configIndex or logIndex stored just above, so these calls must follow
  // those assignments.
  setupConfigFile(args);
  setupLogFile(args);
  setupExecutablePath(args);
}

void serviceInit::setupConfigFile(const std::vector<std::string>& args) {
  if (const std::string* entry = entryAt(args, configIndex); entry && !entry->empty()) {
    configFilePath = *entry;
  }
}

void serviceInit::setupLogFile(const std::vector<std::string>& args) {
  if (const std::string* entry = entryAt(args, logIndex); entry && !entry->empty()) {
    logFilePath = *entry;
  }
}

void serviceInit::setupExecutablePath(const std::vector<std::string>& args) {
  // A missing or empty program path leaves executablePath unchanged rather than clearing it.
  if (args.empty() || args[0].empty()) return;
  executablePath = util::DirName(args[0]);
}

std::unique_ptr<ServiceInit> newServiceInit() { return std::make_unique<serviceInit>(); }

ServiceInit& ServiceInitFactoryImpl::GetServiceInit() const {
  // Never destroyed: the object lives until the process ends.
  static ServiceInit* const shared = newServiceInit().release();
  return *shared;
}

}  // namespace clar
