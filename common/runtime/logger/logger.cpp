/*
 * Keeps a process-wide map from logger name to loggerImpl, seeded before main with a
 * "Discard-Logger" whose sink drops every byte. Create settles the config's defaults, refuses a
 * taken name, builds the logger with any test host name and clock, opens its destination with
 * setOutput and only then registers it. output builds each line in one buffer and writes it
 * through the atomically loaded writer. SetWriter and setOutput replace that writer under the
 * mutex after closing the old one.
 */
#include "common/runtime/logger/logger.h"

#include <unistd.h>

#include <map>

#include "common/runtime/logger/logger_impl.h"
#include "common/runtime/util/util.h"

namespace logger {
namespace {

// Drops every byte and reports it written.
class discardSink final : public io::Writer {
 public:
  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    return bytes.size();
  }
};

using Registry = std::map<std::string, std::shared_ptr<loggerImpl>, std::less<>>;

// A function-local static, so it is built on first use, including the call from the start-up
// registration below. std::less<> lets GetViaName look names up by string_view without building a
// string.
Registry& registry() {
  static Registry loggers;
  return loggers;
}

std::shared_ptr<const util::Clock>& testClock() {
  static std::shared_ptr<const util::Clock> clock;
  return clock;
}

// The real clock, shared without ownership: it lives for the whole process.
std::shared_ptr<const util::Clock> realClock() {
  return std::shared_ptr<const util::Clock>(std::shared_ptr<void>(), &util::RealClock());
}

std::string& testHostname() {
  static std::string name;
  return name;
}

void registerDiscardLogger() {
  Config config;
  config.Name = "Discard-Logger";
  config.Destination = kDiscard;
  // The registry is empty here, so the name cannot be taken.
  (void)Create(std::move(config));
}

// Registers the discard logger before main runs.
[[maybe_unused]] const bool discard_logger_registered = (registerDiscardLogger(), true);

}  // namespace

// config_ is declared before effective_level_order_, so that field reads an initialised config. It
// caches logLevel() (INFO when unset), so enabled is one comparison.
loggerImpl::loggerImpl(Config config, std::string host_name,
                       std::shared_ptr<const util::Clock> clock)
    : config_(std::move(config)),
      host_name_(std::move(host_name)),
      clock_(clock ? std::move(clock) : realClock()),
      effective_level_order_(config_.logLevel().order) {
  // Settle the stored defaults once, so log calls only read the config.
  config_.name();
  // formatHeader reads ServiceName directly, so the default must be stored here or every line
  // would carry an empty service field.
  config_.serviceName();
}

std::shared_ptr<io::WriteCloser> loggerImpl::GetWriter() const {
  return std::atomic_load(&writer_);
}

void loggerImpl::replaceWriter(std::shared_ptr<io::WriteCloser> writer) {
  std::lock_guard lock(mutex_);
  // The old writer is being dropped: nobody could act on its close failure.
  if (auto old = std::atomic_load(&writer_)) (void)old->Close();
  std::atomic_store(&writer_, std::move(writer));
}

void loggerImpl::SetWriter(std::shared_ptr<io::Writer> sink) {
  // Wrapped so that a later replacement's Close leaves the caller's sink open.
  replaceWriter(std::make_shared<nopCloser>(std::move(sink)));
}

void loggerImpl::setOutput() {
  std::lock_guard lock(mutex_);
  if (auto old = std::atomic_load(&writer_)) (void)old->Close();  // as in replaceWriter
  const int64_t order = config_.Destination.order;
  // Orders outside 1..4 fall back to FILE: Destination{9, "\"STDERR\""} gets a file writer despite
  // its text.
  if (order < 1 || order > 4) config_.Destination = kFile;

  std::shared_ptr<io::WriteCloser> writer;
  const Destination& dest = config_.Destination;
  if (dest == kStdout) {
    writer = std::make_shared<nopCloser>(std::make_shared<io::FdWriter>(STDOUT_FILENO, "stdout"));
  } else if (dest == kStderr) {
    writer = std::make_shared<nopCloser>(std::make_shared<io::FdWriter>(STDERR_FILENO, "stderr"));
  } else if (dest == kFile) {
    // Not wrapped, so replacing it closes the file. config_ is passed by reference so the writer
    // can settle the file settings in it.
    writer = newFileWriter(config_, clock_);
  } else {
    writer = std::make_shared<nopCloser>(std::make_shared<discardSink>());
  }
  std::atomic_store(&writer_, std::move(writer));
}

void loggerImpl::formatHeader(std::string& line, const Call& call) const {
  appendTime(line, clock_->Now());
  line += ' ';
  line += host_name_;
  line += ' ';
  line += config_.ServiceName;
  line += ' ';
  line += call.txid;
  line += ' ';
  appendSourcePosition(line, call.fmt.where, config_.calldepth() + call.extra_depth);
  line += ' ';
  line += call.level.name;
  line += ' ';
}

void loggerImpl::output(const Call& call) {
  std::string line;
  line.reserve(256);
  formatHeader(line, call);
  const size_t message_start = line.size();
  // The code joins the template before formatting, so a placeholder in it takes the first
  // arguments: code "Code%d", template "tail" and argument 7 give "Code7 tail".
  if (call.code != nullptr) {
    std::string tmpl(*call.code);
    tmpl += ' ';
    tmpl += call.fmt.text;
    format::Vappend(line, tmpl, call.args);
  } else {
    format::Vappend(line, call.fmt.text, call.args);
  }
  // An empty message gets the header plus "\n"; "a\nb" gains a final line feed, and "x\n" keeps
  // its single one.
  if (line.size() == message_start || line.back() != '\n') line += '\n';
  // One Write per line keeps lines whole on sinks that serialise their writes.
  if (auto writer = GetWriter()) writer->Write(line);  // a failed write drops the line
}

std::expected<std::shared_ptr<Log>, exception::Error> Create(Config config) {
  // name() stores the process name into an empty Name, so the empty name and the process name
  // share one key.
  const std::string name = config.name();
  Registry& loggers = registry();
  if (auto it = loggers.find(name); it != loggers.end()) {
    return std::unexpected(exception::Errorf(
        "LoggerAlreadyInitialized for name :: %s and File :: %s", name, config.fileName()));
  }
  if (config.Filler.empty()) config.Filler = "-";
  std::string host = testHostname().empty() ? util::Hostname(config.Filler) : testHostname();
  auto log = std::make_shared<loggerImpl>(std::move(config), std::move(host), testClock());
  log->setOutput();
  loggers.emplace(name, log);
  return log;
}

std::shared_ptr<Log> GetViaName(std::string_view name) {
  if (name.empty()) name = util::ProcessName();
  if (auto it = registry().find(name); it != registry().end()) return it->second;
  // Not registered (looked up above), so Create cannot find the name taken.
  if (name == util::ProcessName()) return *Create(Config{});
  throw NoSuchLogger(format::Sprintf("logger with Name: %s does not exist", name));
}

std::shared_ptr<Log> Get() { return GetViaName(util::ProcessName()); }

void SetClockForTesting(std::shared_ptr<const util::Clock> clock) {
  testClock() = std::move(clock);
}
void SetHostnameForTesting(std::string host_name) { testHostname() = std::move(host_name); }

void ResetRegistryForTesting() {
  registry().clear();
  registerDiscardLogger();
}

}  // namespace logger
