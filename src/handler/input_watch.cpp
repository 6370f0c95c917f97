#include "src/handler/input_watch.h"

#include <poll.h>

#include <cerrno>

namespace handler {

std::expected<size_t, io::Error> InputWatch::Read(std::span<char> buffer) {
  between_reads_ = false;
  auto got = inner_->Read(buffer);
  between_reads_ = true;
  return got;
}

bool InputWatch::Busy() const {
  if (between_reads_) return true;
  struct pollfd ready {
    .fd = fd_, .events = POLLIN, .revents = 0
  };
  int n;
  do {
    n = poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  // POLLHUP: the writer closed the stream, so a read returns at once too.
  return n > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace handler
