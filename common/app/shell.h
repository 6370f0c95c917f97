// The program's command-line shell: describes the application from the
// build metadata (name, usage, version, copyright, the Version command) and
// runs it over the argument vector with a default action.
//
// The Version command prints the version report (see version.h) and closes
// standard output afterwards. Arguments that name no command and set no flag
// go to the default action.
//
// Thread-safety: none. main calls SetArgs and then Create once, on the main
// thread, before any other thread exists.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/app/cli.h"
#include "common/exception/error.h"

namespace app {

// Keeps the process's argument vector for Create and for Args.
void SetArgs(int argc, const char* const* argv);

// The vector given to SetArgs; without a call, the one in /proc/self/cmdline.
const std::vector<std::string>& Args();

// What the shell's Version command needs beyond the output streams.
struct ShellStreams {
  Streams streams;
  std::function<void()> close_out;  // closes standard output
};

// Runs the shell over args (entry 0 is the program path) with the given
// streams: loads the metadata (its decoding error is ignored), registers the
// Version command and runs the parser. Returns the usage error or the result
// of the command or default action that ran.
exception::Error Run(const std::vector<std::string>& args, const ShellStreams& streams,
                     const Execute& execute);

// Run over Args() with the process's standard streams, std::exit and close(1).
exception::Error Create(Execute execute);

}  // namespace app
