// Named loggers in a process-wide registry, seven levels and a fixed line
// layout:
//
//   2019/03/07 14:05:09.004211 host-17 FILESYSTEM-PLUGIN <txid> command.cpp:112: INFO   message
//
// A logger is made from a Config by Create, kept in the registry under its
// name and fetched with Get (the logger named after the process) or
// GetViaName. Each call that passes the level filter builds its line in one
// buffer and hands it to the logger's writer in one Write.
//
// Thread-safety: log calls may come from any thread; they take no lock of the
// logger's. SetWriter takes the logger's mutex. The registry has no lock: all
// loggers are created on the start-up thread before other threads exist.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/exception/error.h"
#include "common/format/format.h"
#include "common/io/io.h"
#include "common/runtime/util/clock.h"

namespace logger {

// A level: its order (larger is more verbose), its word padded to six
// characters, and its JSON form (the word in double quotes). The zero record
// (order 0, empty texts) means "not set".
struct LogLevel {
  int64_t order = 0;
  std::string name;
  std::string value;

  // The JSON form: value unchanged (empty for a level never set).
  std::string MarshalJSON() const { return value; }
  // Sets the whole record from raw JSON text; unknown text gives INFO.
  void UnmarshalJSON(std::string_view raw);
  bool operator==(const LogLevel&) const = default;
};

inline const LogLevel kOff{0, "OFF   ", "\"OFF\""};
inline const LogLevel kFatal{10, "FATAL ", "\"FATAL\""};
inline const LogLevel kError{20, "ERROR ", "\"ERROR\""};
inline const LogLevel kWarn{30, "WARN  ", "\"WARN\""};
inline const LogLevel kInfo{40, "INFO  ", "\"INFO\""};
inline const LogLevel kDebug{50, "DEBUG ", "\"DEBUG\""};
inline const LogLevel kTrace{60, "TRACE ", "\"TRACE\""};

// Where lines go. The zero record means "not set".
struct Destination {
  int64_t order = 0;
  std::string value;

  std::string MarshalJSON() const { return value; }
  // Sets the whole record from raw JSON text; unknown text gives FILE.
  void UnmarshalJSON(std::string_view raw);
  bool operator==(const Destination&) const = default;
};

inline const Destination kFile{1, "\"FILE\""};
inline const Destination kStdout{2, "\"STDOUT\""};
inline const Destination kStderr{3, "\"STDERR\""};
inline const Destination kDiscard{4, "\"DISCARD\""};

// A logger's settings. The lower-case accessors give a field or its default;
// those that "store" write the default into the record.
struct Config {
  std::string Name;
  std::string FileName;
  int64_t MaxSize = 0;     // units of 1,048,576 bytes (FILE only)
  int64_t MaxAge = 0;      // days (FILE only)
  int64_t MaxBackups = 0;  // (FILE only)
  std::string ServiceName;
  std::string Filler;
  logger::LogLevel LogLevel;
  logger::Destination Destination;
  int64_t CallDepth = 0;

  const std::string& name();          // the process name when empty (stores)
  const std::string& fileName();      // derived from the process name and name (stores)
  const std::string& serviceName();   // the process name when empty (stores)
  std::string filler() const;         // "-" when empty
  logger::LogLevel logLevel() const;  // INFO when not set: the effective level
  int64_t calldepth() const;          // 4 when not above 0
  int64_t maxSize() const;            // 20 when not above 0
  int64_t maxAge() const;             // 30 when not above 0
  int64_t maxBackups() const;         // 5 when not above 0

  // The JSON form: one member per field, in field order.
  std::expected<std::string, exception::Error> MarshalJSON() const;
};

// A format template together with the position of the call that passed it.
// Built implicitly from the template text at the call site.
struct Fmt {
  Fmt(const char* tmpl, std::source_location loc = std::source_location::current())
      : text(tmpl), where(loc) {}
  Fmt(std::string_view tmpl, std::source_location loc = std::source_location::current())
      : text(tmpl), where(loc) {}
  Fmt(const std::string& tmpl, std::source_location loc = std::source_location::current())
      : text(tmpl), where(loc) {}

  std::string_view text;
  std::source_location where;
};

// Wraps a sink so that closing it does nothing: the logger never closes a
// standard stream or a caller's sink.
class nopCloser final : public io::WriteCloser {
 public:
  explicit nopCloser(std::shared_ptr<io::Writer> sink) : sink_(std::move(sink)) {}
  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    return sink_->Write(bytes);
  }
  exception::Error Close() override { return {}; }

 private:
  std::shared_ptr<io::Writer> sink_;
};

// The logger interface. The templates fill the format from the arguments only
// after the level filter has passed. Error and Fatal prefix the template with
// the message code and one space (so a "%" in the code is a placeholder).
class Log {
 public:
  virtual ~Log() = default;

  template <typename... A>
  void Debug(std::string_view txid, Fmt fmt, const A&... args) {
    call(kDebug, txid, 0, nullptr, fmt, args...);
  }
  template <typename... A>
  void DebugWithLevel(std::string_view txid, int64_t depth, Fmt fmt, const A&... args) {
    call(kDebug, txid, depth, nullptr, fmt, args...);
  }
  template <typename... A>
  void Error(std::string_view txid, std::string_view code, Fmt fmt, const A&... args) {
    call(kError, txid, 0, &code, fmt, args...);
  }
  template <typename... A>
  void ErrorWithLevel(std::string_view txid, int64_t depth, std::string_view code, Fmt fmt,
                      const A&... args) {
    call(kError, txid, depth, &code, fmt, args...);
  }
  // Writes a FATAL line and returns; the process goes on.
  template <typename... A>
  void Fatal(std::string_view txid, std::string_view code, Fmt fmt, const A&... args) {
    call(kFatal, txid, 0, &code, fmt, args...);
  }
  template <typename... A>
  void FatalWithLevel(std::string_view txid, int64_t depth, std::string_view code, Fmt fmt,
                      const A&... args) {
    call(kFatal, txid, depth, &code, fmt, args...);
  }
  virtual std::shared_ptr<io::WriteCloser> GetWriter() const = 0;
  template <typename... A>
  void Info(std::string_view txid, Fmt fmt, const A&... args) {
    call(kInfo, txid, 0, nullptr, fmt, args...);
  }
  template <typename... A>
  void InfoWithLevel(std::string_view txid, int64_t depth, Fmt fmt, const A&... args) {
    call(kInfo, txid, depth, nullptr, fmt, args...);
  }
  // A copy of the effective level.
  virtual logger::LogLevel LogLevel() const = 0;
  // Closes the current writer (result ignored) and installs sink wrapped in a
  // nopCloser.
  virtual void SetWriter(std::shared_ptr<io::Writer> sink) = 0;
  template <typename... A>
  void Trace(std::string_view txid, Fmt fmt, const A&... args) {
    call(kTrace, txid, 0, nullptr, fmt, args...);
  }
  template <typename... A>
  void TraceWithLevel(std::string_view txid, int64_t depth, Fmt fmt, const A&... args) {
    call(kTrace, txid, depth, nullptr, fmt, args...);
  }
  template <typename... A>
  void Warn(std::string_view txid, Fmt fmt, const A&... args) {
    call(kWarn, txid, 0, nullptr, fmt, args...);
  }
  template <typename... A>
  void WarnWithLevel(std::string_view txid, int64_t depth, Fmt fmt, const A&... args) {
    call(kWarn, txid, depth, nullptr, fmt, args...);
  }

 protected:
  // One log call, after the arguments have been erased.
  struct Call {
    const logger::LogLevel& level;
    std::string_view txid;
    int64_t extra_depth;
    const std::string_view* code;  // null for the calls without a message code
    const Fmt& fmt;
    std::span<const format::Arg> args;
  };
  virtual bool enabled(const logger::LogLevel& level) const = 0;
  virtual void output(const Call& call) = 0;

 private:
  template <typename... A>
  void call(const logger::LogLevel& level, std::string_view txid, int64_t depth,
            const std::string_view* code, const Fmt& fmt, const A&... args) {
    if (!enabled(level)) return;
    const format::Arg list[] = {format::Arg(args)..., format::Arg("")};
    output(Call{level, txid, depth, code, fmt, std::span<const format::Arg>(list, sizeof...(A))});
  }
};

// Creates a logger and registers it under config.name(). When the name is
// taken, the registered logger stays as it is (GetViaName returns it) and the
// result is the error
// "LoggerAlreadyInitialized for name :: <name> and File :: <fileName>".
std::expected<std::shared_ptr<Log>, exception::Error> Create(Config config);

// Thrown by GetViaName for a name that is neither registered nor the process
// name. Nothing in the program catches it.
class NoSuchLogger : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The logger registered under name (empty: the process name). For the process
// name, a logger with every default is created on the spot when none exists.
// Throws NoSuchLogger otherwise.
std::shared_ptr<Log> GetViaName(std::string_view name);

// GetViaName of the process name.
std::shared_ptr<Log> Get();

// The transaction ID of log lines written while no request is known.
inline constexpr std::string_view kNilTransactionID = "00000000-0000-0000-0000-000000000000";

// Test seams. The clock and host name are read by loggers created after the
// call (a FILE logger's writer stamps its backups with the same clock);
// ResetRegistryForTesting empties the registry and registers
// "Discard-Logger" again.
void SetClockForTesting(std::shared_ptr<const util::Clock> clock);  // null: util::RealClock()
void SetHostnameForTesting(std::string host_name);                  // empty: the system's
void ResetRegistryForTesting();

}  // namespace logger
