#include "src/handler/input_watch.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace handler {

namespace {

// Whether a read of fd would return at once (bytes, the end, or an error).
bool readable(int fd) {
  struct pollfd ready {
    .fd = fd, .events = POLLIN, .revents = 0
  };
  int n;
  do {
    n = poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  // POLLHUP: the writer closed the stream, so a read returns at once too.
  return n > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::expected<size_t, io::Error> InputWatch::Read(std::span<char> buffer) {
  between_reads_ = false;
  std::expected<size_t, io::Error> got = 0;
  if (served_ < ahead_.size()) {
    const size_t n = std::min(buffer.size(), ahead_.size() - served_);
    std::memcpy(buffer.data(), ahead_.data() + served_, n);
    served_ += n;
    got = n;
  } else if (!ended_) {
    got = inner_->Read(buffer);
  }
  between_reads_ = true;
  return got;
}

bool InputWatch::ReadAhead(size_t limit) {
  struct stat st;
  if (fstat(fd_, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  std::array<char, 16384> chunk;
  while (ahead_.size() < limit && readable(fd_)) {
    const size_t want = std::min(chunk.size(), limit - ahead_.size());
    auto got = inner_->Read(std::span(chunk.data(), want));
    if (!got) break;  // left for the receiving thread to meet again
    if (*got == 0) {
      ended_ = true;
      break;
    }
    ahead_.append(chunk.data(), *got);
  }
  // What arrived is input being worked on until Read has returned it.
  between_reads_ = ended_ || !ahead_.empty();
  return ended_;
}

bool InputWatch::Busy() const { return between_reads_ || readable(fd_); }

}  // namespace handler
