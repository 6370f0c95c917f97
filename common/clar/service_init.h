// The service-argument object: resolves the configuration path, the log path
// and the program's directory from the argument vector.
//
// ServiceInitFactoryImpl{}.GetServiceInit() hands out the one process-wide
// object, created on the first call. serviceInit is the only implementation.
//
// Thread-safety: none. Start-up resolves the paths on the main thread before
// any other thread exists; afterwards the object is only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clar {

class ServiceInit {
 public:
  virtual ~ServiceInit() = default;
  virtual std::string GetConfigPath() const = 0;
  // The directory of the program file (lexical, from argument 0).
  virtual std::string GetExecutablePath() const = 0;
  virtual std::string GetLogFilePath() const = 0;
  // Takes the configuration path from args[configIndex] and the log path from
  // args[logIndex] when those entries exist and are not empty, else the
  // defaults; takes the program directory from args[0] when it is not empty.
  // REQUIRES: configIndex >= 0 and logIndex >= 0 (a negative index is treated
  // as absent).
  virtual void SetupOsArgs(const std::string& configDefault, const std::string& logDefault,
                           const std::vector<std::string>& args, int64_t configIndex,
                           int64_t logIndex) = 0;
};

// A plain record of the resolved values.
struct serviceInit final : ServiceInit {
  std::string GetConfigPath() const override { return configFilePath; }
  std::string GetExecutablePath() const override { return executablePath; }
  std::string GetLogFilePath() const override { return logFilePath; }
  void SetupOsArgs(const std::string& configDefault, const std::string& logDefault,
                   const std::vector<std::string>& args, int64_t configIndex,
                   int64_t logIndex) override;

  std::string configFilePath;
  int64_t configIndex = 0;
  std::string logFilePath;
  int64_t logIndex = 0;
  std::string executablePath;  // empty until resolved

 private:
  void setupConfigFile(const std::vector<std::string>& args);
  void setupLogFile(const std::vector<std::string>& args);
  void setupExecutablePath(const std::vector<std::string>& args);
};

// A serviceInit with every field empty or zero.
std::unique_ptr<ServiceInit> newServiceInit();

struct ServiceInitFactoryImpl {
  // The process-wide object; the first call creates it.
  ServiceInit& GetServiceInit() const;
};

}  // namespace clar
