// loggerImpl: the one implementation of Log. Internal to the logger package.
//
// The config's stored defaults (name, file name, service name, filler) are
// settled at creation, so log calls only read the config. The writer is
// replaced under mutex_ and read atomically by log calls.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/logger/logger.h"

namespace logger {

class loggerImpl final : public Log {
 public:
  loggerImpl(Config config, std::string host_name, std::shared_ptr<const util::Clock> clock);

  std::shared_ptr<io::WriteCloser> GetWriter() const override;
  logger::LogLevel LogLevel() const override { return config_.logLevel(); }
  void SetWriter(std::shared_ptr<io::Writer> sink) override;

  // Closes the current writer (result ignored) and opens the destination's.
  void setOutput();
  const Config& config() const { return config_; }

 protected:
  bool enabled(const logger::LogLevel& level) const override {
    return effective_level_order_ >= level.order;
  }
  void output(const Call& call) override;

 private:
  void replaceWriter(std::shared_ptr<io::WriteCloser> writer);
  void formatHeader(std::string& line, const Call& call) const;

  std::shared_ptr<io::WriteCloser> writer_;  // atomic access; replaced under mutex_
  Config config_;
  const std::string host_name_;
  const std::shared_ptr<const util::Clock> clock_;
  const int64_t effective_level_order_;
  std::mutex mutex_;  // held while the writer is replaced
};

// Appends the source position "file:line:" of the code depth levels up from
// the header formatting (4: the caller of the logging operation), or
// "????:0:" when there is no such frame.
void appendSourcePosition(std::string& line, const std::source_location& caller, int64_t depth);

// Appends "YYYY/MM/DD hh:mm:ss.uuuuuu" in UTC.
void appendTime(std::string& line, std::chrono::system_clock::time_point when);

// Appends value in decimal, zero-padded to width digits.
void itoa(std::string& line, int64_t value, int width);

// The FILE destination's writer for config (its file settings settled),
// stamping backups by clock.
std::shared_ptr<io::WriteCloser> newFileWriter(Config& config,
                                               std::shared_ptr<const util::Clock> clock);

}  // namespace logger
