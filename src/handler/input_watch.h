// InputWatch: the request stream of the cycle, watched, so that the time-out
// can tell input still being read from input that never came.
//
// When the time-out passes while the receiving thread is reading bytes that
// did reach the process (or the end of the stream), the request or its
// read-failure reply is moments away; on a crowded machine the receiving
// thread may just not have run yet. The cycle then waits for it instead of
// answering with a time-out first.
//
// The calling thread may read ahead, once, before any Read: when the whole
// input has arrived (the agent has written the request and closed its end),
// the request is then received on that thread, with no receiving thread.
//
// Read is called by one thread at a time (the receiving thread, or the
// calling thread after a read-ahead that found the whole input); Busy may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "common/io/io.h"

namespace handler {

class InputWatch final : public io::Reader {
 public:
  // inner reads from fd, which the watch polls and never closes.
  InputWatch(std::shared_ptr<io::Reader> inner, int fd) : inner_(std::move(inner)), fd_(fd) {}

  std::expected<size_t, io::Error> Read(std::span<char> buffer) override;

  // Reads what has reached fd, without waiting, up to limit bytes, for Read
  // to return first. True when that is the whole input (the end of the
  // stream came within it): reading all of it can then never block. Only a
  // pipe or a socket is read ahead; anything else (a regular file, which a
  // dead mount could block) gives false and reads nothing.
  // REQUIRES: no Read yet.
  bool ReadAhead(size_t limit);

  // Whether input that has arrived is still being worked on: the reader has
  // returned bytes (or the end of the stream) and not asked for more yet, or
  // a read would return at once.
  bool Busy() const;

 private:
  std::shared_ptr<io::Reader> inner_;
  const int fd_;
  std::string ahead_;  // read ahead; Read returns it from offset served_ first
  size_t served_ = 0;
  bool ended_ = false;  // the stream ends where ahead_ does
  std::atomic<bool> between_reads_ = false;
};

}  // namespace handler
