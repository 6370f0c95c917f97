#include "common/app/cli.h"

#include <algorithm>
#include <string_view>

#include "common/app/help.h"

namespace app {
namespace {

const BoolFlag kHelpFlag{{"help", "h"}, "show help"};
const BoolFlag kVersionFlag{{"version", "v"}, "print the version"};

// The exit status of help asked for a command that does not exist.
constexpr int kNoHelpTopicStatus = 3;

exception::Error print(io::Writer& w, std::string_view text) {
  auto written = w.Write(text);
  return written ? exception::Error() : written.error();
}

// One run of an application, with the help command added to its commands.
class runner {
 public:
  runner(const Application& application, const Streams& streams)
      : application_(application), streams_(streams) {
    application_.commands.insert(
        application_.commands.begin(),
        Command{.name = kHelpCommandName,
                .aliases = {"h"},
                .usage = "Shows a list of commands or help for one command",
                .args_usage = "[command]",
                .category = "",
                .action = [this](const std::vector<std::string>& args) { return help(args); }});
  }
  runner(const runner&) = delete;
  runner& operator=(const runner&) = delete;

  exception::Error Run(std::span<const std::string> args) {
    auto flags = ParseFlags(ApplicationFlags(), args);
    if (!flags) {
      // The usage error is what the caller needs to see, even if printing fails.
      (void)print(streams_.out, "Incorrect Usage. " + flags.error().Message() + "\n\n" +
                                    ApplicationHelp(application_));
      return flags.error();
    }
    // The help and version flags answer with no error: a reader that went
    // away is no failure of the request.
    if (flags->IsSet(kHelpFlag)) {
      (void)print(streams_.out, ApplicationHelp(application_));
      return {};
    }
    if (flags->IsSet(kVersionFlag)) {
      (void)print(streams_.out, application_.name + " version " + application_.version + "\n");
      return {};
    }
    if (!flags->rest.empty()) {
      if (const Command* command = find(flags->rest.front())) {
        return runCommand(*command, std::span(flags->rest).subspan(1));
      }
    }
    if (!application_.action) return print(streams_.out, ApplicationHelp(application_));
    return application_.action(flags->rest);
  }

 private:
  // The command with this name or alias; letter case counts.
  const Command* find(std::string_view name) const {
    for (const Command& command : application_.commands) {
      if (command.name == name ||
          std::ranges::find(command.aliases, name) != command.aliases.end()) {
        return &command;
      }
    }
    return nullptr;
  }

  exception::Error runCommand(const Command& command, std::span<const std::string> args) {
    auto flags = ParseFlags(CommandFlags(), args);
    if (!flags) {
      (void)print(streams_.out, "Incorrect Usage: " + flags.error().Message() + "\n\n" +
                                    CommandHelp(application_, command));
      return flags.error();
    }
    if (flags->IsSet(kHelpFlag)) return print(streams_.out, CommandHelp(application_, command));
    if (!command.action) return {};
    return command.action(flags->rest);
  }

  exception::Error help(const std::vector<std::string>& args) {
    if (args.empty()) return print(streams_.out, ApplicationHelp(application_));
    if (const Command* command = find(args.front())) {
      return print(streams_.out, CommandHelp(application_, *command));
    }
    exception::Error err = exception::Errorf("No help topic for '%v'", args.front());
    (void)print(streams_.err, err.Message() + "\n");
    streams_.exit(kNoHelpTopicStatus);
    return err;  // reached only when the exit function returns (in tests)
  }

  Application application_;
  const Streams& streams_;
};

}  // namespace

std::span<const BoolFlag> ApplicationFlags() {
  static const BoolFlag flags[] = {kHelpFlag, kVersionFlag};
  return flags;
}

std::span<const BoolFlag> CommandFlags() {
  static const BoolFlag flags[] = {kHelpFlag};
  return flags;
}

exception::Error RunApplication(const Application& application, std::span<const std::string> args,
                                const Streams& streams) {
  runner run(application, streams);
  return run.Run(args);
}

}  // namespace app
