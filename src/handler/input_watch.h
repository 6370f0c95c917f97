// InputWatch: the request stream of the cycle, watched, so that the time-out
// can tell input still being read from input that never came.
//
// When the time-out passes while the receiving thread is reading bytes that
// did reach the process (or the end of the stream), the request or its
// read-failure reply is moments away; on a crowded machine the receiving
// thread may just not have run yet. The cycle then waits for it instead of
// answering with a time-out first.
//
// Read is called by the receiving thread only; Busy may be called from any
// thread.
#pragma once

#include <atomic>
#include <memory>

#include "common/io/io.h"

namespace handler {

class InputWatch final : public io::Reader {
 public:
  // inner reads from fd, which the watch polls and never closes.
  InputWatch(std::shared_ptr<io::Reader> inner, int fd) : inner_(std::move(inner)), fd_(fd) {}

  std::expected<size_t, io::Error> Read(std::span<char> buffer) override;

  // Whether input that has arrived is still being worked on: the reader has
  // returned bytes (or the end of the stream) and not asked for more yet, or
  // a read would return at once.
  bool Busy() const;

 private:
  std::shared_ptr<io::Reader> inner_;
  const int fd_;
  std::atomic<bool> between_reads_ = false;
};

}  // namespace handler
