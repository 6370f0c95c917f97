/*
 * Drives Run with in-memory writers and recording callbacks in place of the process streams. Each
 * case then compares what was printed to each stream, the returned error's message, the exit
 * statuses, the default action's arguments and how often standard output was closed. The reference
 * help texts are captured from the shell itself, and the expected version output from version.h
 * and the build values header.
 */
#include "common/app/shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_values_expected.h"
#include "common/app/version.h"

namespace app {
namespace {

// This path is inserted as entry 0 of every argument list. Run derives the help name from its base
// name, which is why the help texts expect "fsplugin".
constexpr const char* kProgramPath = "/opt/agent/bin/fsplugin";

// What one run of the shell did.
struct Outcome {
  std::string out;
  std::string err;
  std::string error;  // the returned error's message
  // Holds each status the exit callback received; recording them keeps the test process from
  // ending.
  std::vector<int> exits;
  // nullopt tells "the action never ran" apart from "the action ran with no positionals".
  std::optional<std::vector<std::string>> action_args;  // set when the default action ran
  // Counts the calls to close_out.
  int closes = 0;
};

// Writes fail when refuse is set.
class TestWriter final : public io::Writer {
 public:
  // When refuse is set, each write fails and stores nothing, so tests can see how the shell
  // handles output errors.
  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    if (refuse) return std::unexpected(exception::Error::New("write refused"));
    text.append(bytes);
    return bytes.size();
  }
  std::string text;
  bool refuse = false;
};

// The streams and lambdas refer to locals and to outcome, which all live until Run returns. The
// default action records its positionals and fails only when the first one is "fail".
Outcome runShell(std::vector<std::string> args, bool refuse_out = false) {
  Outcome outcome;
  TestWriter out;
  TestWriter err;
  out.refuse = refuse_out;
  const ShellStreams streams{
      .streams = {.out = out,
                  .err = err,
                  .exit = [&outcome](int status) { outcome.exits.push_back(status); }},
      .close_out = [&outcome] { ++outcome.closes; },
  };
  args.insert(args.begin(), kProgramPath);
  const exception::Error error =
      Run(args, streams, [&outcome](const std::vector<std::string>& positional) {
        outcome.action_args = positional;
        if (!positional.empty() && positional.front() == "fail") {
          return exception::Error::New("action failed");
        }
        return exception::Error();
      });
  outcome.out = out.text;
  outcome.err = err.text;
  // An empty message stands for "no error" in every comparison.
  outcome.error = error.Message();
  return outcome;
}

std::string productVersion() {
  return format::Sprintf("%v.%v.%v", testdata::kVersion[0], testdata::kVersion[1],
                         testdata::kVersion[2]);
}

// The three captured texts are checked just enough to be distinct and meaningful. Without that,
// rows comparing whole outputs against them could pass trivially.
TEST(ShellTest, DispatchTable) {
  const std::string help_screen = runShell({"-h"}).out;
  const std::string version_help = runShell({"Version", "-h"}).out;
  const std::string help_help = runShell({"help", "-h"}).out;
  ASSERT_NE(help_screen.find("COMMANDS:"), std::string::npos) << help_screen;
  ASSERT_NE(version_help.find("Binary Version Information"), std::string::npos) << version_help;
  ASSERT_NE(help_help, version_help);
  // The Version command's output must equal the encoded report byte for byte.
  const auto version = CreateVersion();
  ASSERT_TRUE(version.has_value());
  const auto report = EncodeVersion(*version);
  ASSERT_TRUE(report.has_value());

  // The -v and --version flags print one line: the program name, " version " and the dotted
  // product version.
  const std::string version_line =
      std::string(testdata::kProgramName) + " version " + productVersion() + "\n";
  using Args = std::vector<std::string>;
  // Defaults describe a run that prints to standard output only and returns no error. Each row
  // spells out only what differs.
  struct Row {
    Args args;
    std::string out;
    std::string err = "";
    // A usage error returns just the flag message. Standard output gets it behind the "Incorrect
    // Usage" prefix followed by the relevant help: "." at top level, ":" inside a command.
    std::string error = "";
    // Only "help" with an unknown topic calls exit, with status 3. Topic names match
    // case-sensitively, so "version" is unknown.
    std::vector<int> exits = {};
    // Command names match by exact case, so "version", "VERSION" and "Help" reach the default
    // action. Once a positional has been seen, a later "-x" or "Version" is passed through as
    // well.
    std::optional<Args> action_args = std::nullopt;
    // This is 1 only for rows that ran the Version command, including "-- Version", since "--"
    // only ends flag parsing.
    int closes = 0;
  } rows[] = {
      {.args = {"-v"}, .out = version_line},
      {.args = {"--version"}, .out = version_line},
      {.args = {"-v", "Version"}, .out = version_line},
      {.args = {"--help"}, .out = help_screen},
      {.args = {"-h", "-v"}, .out = help_screen},
      {.args = {"-v", "-h"}, .out = help_screen},
      {.args = {"-h", "a.json"}, .out = help_screen},
      {.args = {"help"}, .out = help_screen},
      {.args = {"h"}, .out = help_screen},
      {.args = {"help", "Version"}, .out = version_help},
      {.args = {"h", "Version", "extra"}, .out = version_help},
      {.args = {"help", "h"}, .out = help_help},
      {.args = {"help", "nosuch"},
       .out = "",
       .err = "No help topic for 'nosuch'\n",
       .error = "No help topic for 'nosuch'",
       .exits = {3}},
      {.args = {"help", "version"},
       .out = "",
       .err = "No help topic for 'version'\n",
       .error = "No help topic for 'version'",
       .exits = {3}},
      {.args = {"-x"},
       .out = "Incorrect Usage. flag provided but not defined: -x\n\n" + help_screen,
       .error = "flag provided but not defined: -x"},
      {.args = {"--debug", "a.json"},
       .out = "Incorrect Usage. flag provided but not defined: -debug\n\n" + help_screen,
       .error = "flag provided but not defined: -debug"},
      {.args = {"Version"}, .out = *report, .closes = 1},
      {.args = {"Version", "extra"}, .out = *report, .closes = 1},
      {.args = {"--", "Version"}, .out = *report, .closes = 1},
      {.args = {"Version", "-h"}, .out = version_help},
      {.args = {"Version", "--help"}, .out = version_help},
      {.args = {"Version", "-x"},
       .out = "Incorrect Usage: flag provided but not defined: -x\n\n" + version_help,
       .error = "flag provided but not defined: -x"},
      {.args = {"Version", "-v"},
       .out = "Incorrect Usage: flag provided but not defined: -v\n\n" + version_help,
       .error = "flag provided but not defined: -v"},
      {.args = {"help", "-x"},
       .out = "Incorrect Usage: flag provided but not defined: -x\n\n" + help_help,
       .error = "flag provided but not defined: -x"},
      {.args = {}, .out = "", .action_args = Args{}},
      {.args = {"version"}, .out = "", .action_args = Args{"version"}},
      {.args = {"VERSION"}, .out = "", .action_args = Args{"VERSION"}},
      {.args = {"Help"}, .out = "", .action_args = Args{"Help"}},
      {.args = {"--", "a.json"}, .out = "", .action_args = Args{"a.json"}},
      {.args = {"a.json", "b.log"}, .out = "", .action_args = Args{"a.json", "b.log"}},
      {.args = {"a.json", "-x", "Version"},
       .out = "",
       .action_args = Args{"a.json", "-x", "Version"}},
      {.args = {""}, .out = "", .action_args = Args{""}},
      {.args = {"fail"}, .out = "", .error = "action failed", .action_args = Args{"fail"}},
  };
  // Each row runs a fresh shell; the trace prints its arguments on failure.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome got = runShell(row.args);
    EXPECT_EQ(got.out, row.out);
    EXPECT_EQ(got.err, row.err);
    EXPECT_EQ(got.error, row.error);
    EXPECT_EQ(got.exits, row.exits);
    EXPECT_EQ(got.action_args, row.action_args);
    EXPECT_EQ(got.closes, row.closes);
  }
}

TEST(ShellTest, VersionClosesStandardOutputEvenWhenTheWriteFails) {
  const Outcome got = runShell({"Version"}, /*refuse_out=*/true);
  // The writer's own error comes back from the command, and the close still happened once.
  EXPECT_EQ(got.error, "write refused");
  EXPECT_EQ(got.closes, 1);
}

// The help and version flags answer without an error even when nobody
// reads the answer; the Version command still reports its write error.
TEST(ShellTest, HelpAndVersionFlagsReturnNoErrorWhenTheWriteFails) {
  // The help and version flags return no error even though their output was refused, and the
  // default action never runs.
  for (const char* flag : {"-h", "--help", "-v", "--version"}) {
    SCOPED_TRACE(flag);
    const Outcome got = runShell({flag}, /*refuse_out=*/true);
    EXPECT_EQ(got.error, "");
    EXPECT_FALSE(got.action_args.has_value());
  }
}

// A trailing newline adds no empty final line; empty lines in the middle are kept as "".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The index of the first line after `from` that contains piece; fails the
// test when there is none.
size_t lineWith(const std::vector<std::string>& text, std::string_view piece, size_t from = 0) {
  // The search includes index from itself. The heading loop relies on this when it passes the
  // previous heading's index, since headings differ.
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i].find(piece) != std::string::npos) return i;
  }
  ADD_FAILURE() << "no line with " << piece;
  // Returning the size on a miss lets callers guard with ASSERT_LT before indexing.
  return text.size();
}

// Where piece starts in the line, so that columns can be compared.
size_t columnOf(const std::vector<std::string>& text, size_t line, std::string_view piece) {
  // An out-of-range line gives npos rather than indexing past the end. Two npos values compare
  // equal, so the flag check first asserts the column was found.
  return line < text.size() ? text[line].find(piece) : std::string::npos;
}

TEST(ShellTest, HelpScreenListsEverySectionWithAlignedColumns) {
  const std::vector<std::string> help = lines(runShell({"-h"}).out);
  size_t at = 0;
  // The headings must appear in this order, each alone on its line; at carries the previous
  // heading's line as the lower bound.
  for (const char* heading :
       {"NAME:", "USAGE:", "VERSION:", "COMMANDS:", "GLOBAL OPTIONS:", "COPYRIGHT:"}) {
    SCOPED_TRACE(heading);
    const size_t next = lineWith(help, heading, at);
    ASSERT_LT(next, help.size());
    EXPECT_EQ(help[next], heading);
    at = next;
  }
  const std::string name = testdata::kProgramName;
  // Entries under a heading are indented three spaces.
  EXPECT_EQ(help[lineWith(help, "NAME:") + 1], "   " + name + " - " + name);
  EXPECT_NE(help[lineWith(help, "USAGE:") + 1].find("fsplugin "), std::string::npos);
  EXPECT_EQ(help[lineWith(help, "VERSION:") + 1], "   " + productVersion());
  EXPECT_EQ(help[lineWith(help, "COPYRIGHT:") + 1], std::string("   ") + testdata::kCopyright);

  // The trailing spaces select the command-list entries rather than other mentions of the names.
  const size_t help_line = lineWith(help, "help, h ");
  const size_t category_line = lineWith(help, std::string(testdata::kProductName) + ":");
  const size_t version_line = lineWith(help, "Version, Version ");
  // The help command has no category, so it is listed before the product-name heading; Version
  // sits on the line right under that heading.
  EXPECT_LT(help_line, category_line);
  EXPECT_EQ(category_line + 1, version_line);
  // Descriptions share one column even across category groups.
  EXPECT_EQ(columnOf(help, help_line, "Shows a list of commands or help for one command"),
            columnOf(help, version_line, "Binary Version Information"));

  const size_t help_flag = lineWith(help, "--help, -h ");
  const size_t version_flag = lineWith(help, "--version, -v ");
  EXPECT_NE(columnOf(help, help_flag, "show help"), std::string::npos);
  EXPECT_EQ(columnOf(help, help_flag, "show help"),
            columnOf(help, version_flag, "print the version"));

  // The help screen has no author section.
  for (const std::string& line : help) EXPECT_EQ(line.find("AUTHOR"), std::string::npos);
}

TEST(ShellTest, CommandHelpShowsItsCategory) {
  const std::string version_help = runShell({"help", "Version"}).out;
  EXPECT_NE(version_help.find("fsplugin Version - Binary Version Information\n"), std::string::npos)
      << version_help;
  EXPECT_NE(version_help.find(std::string("CATEGORY:\n   ") + testdata::kProductName + "\n"),
            std::string::npos)
      << version_help;
  EXPECT_NE(version_help.find("--help, -h"), std::string::npos) << version_help;

  const std::string help_help = runShell({"help", "help"}).out;
  EXPECT_NE(help_help.find("fsplugin help - Shows a list of commands or help for one command\n"),
            std::string::npos)
      << help_help;
  // Only commands with a category show a CATEGORY section, and the built-in help command has none.
  EXPECT_EQ(help_help.find("CATEGORY:"), std::string::npos) << help_help;
}

TEST(ShellTest, ArgumentsKeptBySetArgs) {
  const char* argv[] = {"/bin/fsplugin", "a.json", ""};
  // This replaces the kept vector for the rest of the test process. The empty third argument must
  // survive as an empty string.
  SetArgs(3, argv);
  EXPECT_EQ(Args(), (std::vector<std::string>{"/bin/fsplugin", "a.json", ""}));
}

}  // namespace
}  // namespace app
