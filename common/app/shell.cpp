/*
 * Keeps the process's argument vector and runs the command-line application described by the build
 * metadata. SetArgs stores a copy in a function-local optional. Args returns that copy, or on
 * first use without SetArgs reads and caches the kernel's copy from /proc/self/cmdline. Run fills
 * an Application from the metadata strings, adds the Version command, drops the program path and
 * hands the rest to RunApplication. Create binds the real standard output, standard error,
 * std::exit and a close of descriptor 1, then calls Run over Args().
 */
#include "common/app/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "common/app/metadata.h"
#include "common/app/version.h"
#include "common/runtime/util/util.h"

namespace app {
namespace {

// A function-local static is built on first call, so its storage exists whenever it is used. An
// empty optional means SetArgs has not run and /proc has not been read yet.
std::optional<std::vector<std::string>>& keptArgs() {
  static std::optional<std::vector<std::string>> args;
  return args;
}

// The NUL-separated arguments the kernel keeps for this process.
std::vector<std::string> readCommandLine() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  // If the open fails, the empty vector is returned and Args caches it as the argument list.
  if (fd < 0) return args;
  io::FdReader reader(fd);
  std::string text;
  (void)io::ReadAll(reader, text);  // a short read still yields the leading arguments
  ::close(fd);
  // Every argument ends in a NUL, so "a\0\0b\0" splits into "a", "" and "b". The loop stops when
  // start reaches the size, so the final NUL adds no empty entry.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Command versionCommand(const Metadata& metadata, const ShellStreams& streams) {
  return Command{.name = "Version",
                 .aliases = {"Version"},
                 .usage = "Binary Version Information",
                 .args_usage = "",
                 .category = metadata.StringFileInfo.ProductName,
                 .action = [&streams](const std::vector<std::string>&) {
                   exception::Error err = WriteVersion(streams.streams.out);
                   // Standard output is closed even when the write failed, and the write's error
                   // is still returned.
                   streams.close_out();
                   return err;
                 }};
}

}  // namespace

void SetArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null argv entry is kept as an empty string, so positions still match argc.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  keptArgs() = std::move(args);
}

const std::vector<std::string>& Args() {
  if (!keptArgs()) keptArgs() = readCommandLine();
  return *keptArgs();
}

exception::Error Run(const std::vector<std::string>& args, const ShellStreams& streams,
                     const Execute& execute) {
  // A document that did not decode still leaves a usable record.
  const Metadata& metadata = GetMetadata().metadata;
  Application application{
      .name = metadata.StringFileInfo.Filename,
      .usage = metadata.StringFileInfo.Description,
      .version = metadata.StringFileInfo.ProductVersion,
      .copyright = metadata.StringFileInfo.Copyright,
      .help_name = args.empty() ? std::string() : util::BaseName(args.front()),
      .commands = {versionCommand(metadata, streams)},
      .action = execute,
  };
  // subspan(1) on an empty span would break its precondition, so empty args give an empty span
  // instead.
  const std::span<const std::string> after_program =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
  return RunApplication(application, after_program, streams.streams);
}

exception::Error Create(Execute execute) {
  // Function-local statics are built once and kept for every later call.
  static io::FdWriter standard_output(STDOUT_FILENO, "standard output");
  static io::FdWriter standard_error(STDERR_FILENO, "standard error");
  const ShellStreams streams{
      .streams = {.out = standard_output,
                  .err = standard_error,
                  .exit = [](int status) { std::exit(status); }},
      .close_out =
          [] {
            // Flushing first writes any bytes still buffered in stdio while descriptor 1 is still
            // open.
            std::fflush(stdout);
            ::close(STDOUT_FILENO);
          },
  };
  return Run(Args(), streams, execute);
}

}  // namespace app
