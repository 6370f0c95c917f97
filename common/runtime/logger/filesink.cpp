// The FILE destination: a rotating, gzip-compressing log file.
#include "common/runtime/logfile/rotating_writer.h"
#include "common/runtime/logger/logger_impl.h"

namespace logger {
namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

}  // namespace

// The resolved defaults are written back into config, so it shows the limits in effect. MaxSize
// then becomes bytes: the default 20 gives 20971520. Compression is always on for this
// destination.
std::shared_ptr<io::WriteCloser> newFileWriter(Config& config,
                                               std::shared_ptr<const util::Clock> clock) {
  config.MaxSize = config.maxSize();
  config.MaxAge = config.maxAge();
  config.MaxBackups = config.maxBackups();
  logfile::Settings settings;
  settings.path = config.fileName();
  settings.max_size_bytes = config.MaxSize * kMegabyte;
  settings.max_age_days = config.MaxAge;
  settings.max_backups = config.MaxBackups;
  settings.compress = true;
  return std::make_shared<logfile::RotatingWriter>(std::move(settings), std::move(clock));
}

}  // namespace logger
