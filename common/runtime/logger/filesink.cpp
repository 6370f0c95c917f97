// The FILE destination. Until the rotating writer is wired in, lines are
// appended to the derived file.
#include <fcntl.h>
#include <unistd.h>

#include "common/runtime/logger/logger_impl.h"

namespace logger {
namespace {

class appendFile final : public io::WriteCloser {
 public:
  explicit appendFile(std::string path) : path_(std::move(path)) {}
  ~appendFile() override { Close(); }

  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd_ < 0) return std::unexpected(exception::PosixError("open", path_, errno));
    }
    if (const int err = io::WriteFully(fd_, bytes); err != 0) {
      return std::unexpected(exception::PosixError("write", path_, err));
    }
    return bytes.size();
  }

  exception::Error Close() override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? exception::Error() : exception::PosixError("close", path_, errno);
  }

 private:
  std::mutex mutex_;
  const std::string path_;
  int fd_ = -1;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<io::WriteCloser> newFileWriter(Config& config) {
  config.MaxSize = config.maxSize();
  config.MaxAge = config.maxAge();
  config.MaxBackups = config.maxBackups();
  return std::make_shared<appendFile>(config.fileName());
}

}  // namespace logger
