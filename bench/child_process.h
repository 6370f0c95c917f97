// Runs a program as a child process and measures it: wall time from spawn to
// exit and its standard output.
//
// wait4's ru_maxrss is no measure of the child: posix_spawn shares the
// parent's memory until exec, and Linux carries that peak over. A child that
// must report its memory reads VmHWM itself.
//
// Not thread-safe (waits for its own child only, but shares stdout handling).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/error.h"

namespace bench {

struct ChildRun {
  double seconds = 0;
  int exit_status = 0;  // as from waitpid
  std::string output;   // standard output, unless a consumer took it
};

// Receives standard output piece by piece, for outputs too large to keep.
using OutputConsumer = std::function<void(std::string_view piece)>;

// REQUIRES: argv is not empty; argv[0] is a path or a name looked up in PATH.
std::expected<ChildRun, exception::Error> RunChild(const std::vector<std::string>& argv,
                                                   const OutputConsumer& consume = nullptr);

}  // namespace bench
