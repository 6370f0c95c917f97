/*
 * Supplies Config defaults through accessors. The name, file name and service name fall back to
 * the process name and are stored back into the config, while filler, level and the numeric limits
 * return a default and leave their fields unset.
 */
#include <algorithm>

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/util.h"

namespace logger {

const std::string& Config::name() {
  if (Name.empty()) Name = util::ProcessName();
  return Name;
}

const std::string& Config::fileName() {
  if (!FileName.empty()) return FileName;
  const std::string& process = util::ProcessName();
  std::string base = process;
  // For example, process svc with name "audit trail" gives svc-audittrail.log; a name equal to the
  // process name gives svc.log.
  if (name() != process) {
    std::string compact = name();
    std::erase(compact, ' ');  // the space character only; other white space stays
    base += '-';
    base += compact;
  }
  base += ".log";
  // Once cached, later calls return this path even if Name changes.
  FileName = util::CleanPath(util::InvocationPath() + "/" + base);
  return FileName;
}

const std::string& Config::serviceName() {
  if (ServiceName.empty()) ServiceName = util::ProcessName();
  return ServiceName;
}

std::string Config::filler() const { return Filler.empty() ? "-" : Filler; }

LogLevel Config::logLevel() const { return LogLevel.name.empty() ? kInfo : LogLevel; }

// Zero or negative values count as unset; maxSize is in megabytes.
int64_t Config::calldepth() const { return CallDepth > 0 ? CallDepth : 4; }
int64_t Config::maxSize() const { return MaxSize > 0 ? MaxSize : 20; }
int64_t Config::maxAge() const { return MaxAge > 0 ? MaxAge : 30; }
int64_t Config::maxBackups() const { return MaxBackups > 0 ? MaxBackups : 5; }

}  // namespace logger
