// A small command-line application: a name and version, named commands with
// aliases and categories, the help and version flags, a help command, help
// screens and a default action for arguments that name no command.
//
// RunApplication writes help, version and usage texts to the output stream,
// the one exit-coded error's line to the error stream, and ends the process
// through the exit function only for help on a command that does not exist
// (status 3). Streams are parameters so that tests can supply their own.
//
// Thread-safety: none; one run at a time on one thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/app/flags.h"
#include "common/exception/error.h"
#include "common/io/io.h"

namespace app {

// An action: the positional arguments in, an error or none out.
using Execute = std::function<exception::Error(const std::vector<std::string>&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::string args_usage;  // the synopsis of its arguments; empty for "[arguments...]"
  std::string category;    // empty: listed before the categories
  Execute action;
};

struct Application {
  std::string name;
  std::string usage;
  std::string version;
  std::string copyright;
  std::string help_name;  // the program name shown in usage synopses
  std::vector<Command> commands;
  Execute action;  // runs when no command is named
};

// The world an application runs in.
struct Streams {
  io::Writer& out;
  io::Writer& err;
  std::function<void(int status)> exit;  // does not return in the real process
};

// The application's own flags and the one flag every command knows.
std::span<const BoolFlag> ApplicationFlags();
std::span<const BoolFlag> CommandFlags();

// The help command: "help" with alias "h".
inline constexpr const char* kHelpCommandName = "help";

// Parses args (the argument vector without the program path) and runs what
// they ask for; returns the usage error or the action's result.
exception::Error RunApplication(const Application& application, std::span<const std::string> args,
                                const Streams& streams);

}  // namespace app
