/*
 * Spawns the child with its standard output redirected into a pipe, reads the pipe until end of
 * file, then waits for the exit. The time is taken around all three steps.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace bench {

std::expected<ChildRun, exception::Error> RunChild(const std::vector<std::string>& argv,
                                                   const OutputConsumer& consume) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(exception::PosixError("pipe", "", errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto descriptor 1 gives the child a copy without close-on-exec, while both original pipe
  // ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // posix_spawnp returns an error number rather than setting errno, which is why err itself is
  // passed on.
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that the read loop sees end of file once the child exits.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return std::unexpected(exception::PosixError("spawn", argv[0], err));
  }
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (consume) {
      consume(std::string_view(buffer, static_cast<size_t>(n)));
    } else {
      run.output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  while (waitpid(pid, &run.exit_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(exception::PosixError("wait", argv[0], errno));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace bench
