// The process entry: creates the process logger on standard error, runs the
// command-line shell with the default action (one request cycle), and ends
// with status 0 (the shell itself ends the process with 3 for help on an
// unknown command).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "common/app/shell.h"
#include "common/clar/path_defaults.h"
#include "common/clar/service_init.h"
#include "common/io/io.h"
#include "common/runtime/logger/logger.h"
#include "src/handler/handler.h"
#include "src/model/config.h"

namespace {

// The default action: resolve the configuration path from the raw argument
// vector (not the positional arguments), load the configuration and answer
// one request.
exception::Error serve(const std::vector<std::string>& /*positional*/) {
  clar::ServiceInit& service = clar::ServiceInitFactoryImpl{}.GetServiceInit();
  const std::vector<std::string>& args = app::Args();
  clar::initArgs(args);
  service.SetupOsArgs(clar::DefaultConfigFileName(), clar::DefaultLogFileName(), args, 1, 2);
  auto cfg = model::LoadConfig(service.GetConfigPath());
  if (!cfg) return cfg.error();

  handler::FileSystemPluginServer server{nullptr, *cfg, logger::Get()};
  server.Process();
  return {};
}

int run() {
  logger::Config config;
  config.MaxSize = 10;
  config.MaxBackups = 5;
  config.ServiceName = "FILESYSTEM-PLUGIN";
  config.LogLevel = logger::kInfo;
  config.Destination = logger::kStderr;
  auto created = logger::Create(config);
  if (!created) {
    io::WriteFully(STDOUT_FILENO, created.error().Message() + "\n");
    return 0;
  }
  const std::shared_ptr<logger::Log> log = *created;
  if (exception::Error shell_err = app::Create(serve)) {
    log->Error(logger::kNilTransactionID, "ErrFetchingData", "Unable to process Request %+v",
               shell_err);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away must not kill the plugin: the write fails and is
  // handled like any other write error.
  signal(SIGPIPE, SIG_IGN);
  app::SetArgs(argc, argv);
  const int status = run();
  // End at once: a receiving thread may still be blocked on standard input,
  // and nothing at exit may race it. Every write went straight to its file
  // descriptor, so there is nothing to flush. A lookup thread blocked in the
  // kernel (a dead network mount) keeps the process, and with it every open
  // descriptor, alive until the file system answers: close the agent's
  // streams first, so that it sees the end of the reply now.
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  _exit(status);
}
