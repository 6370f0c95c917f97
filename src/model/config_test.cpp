/*
 * Tests ReadConfigFromJSON and LoadConfig using tables of rows. Before each row, the listed
 * environment variables are cleared, the row's variables are set, and the row's file text is
 * written. The row then either compares the decoded record or looks for a fragment of the error
 * text. The fixture sends the process logger's output to an in-memory writer so that tests can
 * check log lines. It also forgets the kept configuration before and after each test, because
 * LoadConfig keeps its first success for the rest of the run.
 */
#include "src/model/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/runtime/logger/logger.h"

namespace model {
namespace {

// Setup, teardown and every row unset only these names, so a variable a row sets must be listed
// here or it carries over into later rows and tests.
constexpr const char* kVariables[] = {"FSO_PLUGINPATH_FSO_COMMAND_PATH",
                                      "FSO_COMMAND_PATH",
                                      "FSO_AGENTPATH_FSO_DATA_PATH",
                                      "FSO_DATA_PATH",
                                      "FSO_REQUESTTIMEOUT",
                                      "FSO_FSO_LOG_LEVEL",
                                      "FSO_LOG_LEVEL",
                                      "FSO_QUERYTIMEOUT",
                                      "FSO_ONEFILESYSTEM",
                                      "FSO_SKIPUNREADABLE",
                                      "FSO_COUNTHARDLINKSONCE",
                                      "FSO_WALKTHREADS",
                                      "FSO_BACKGROUNDPRIORITY"};

// A temporary directory, the process logger captured at DEBUG, and a clean
// environment.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/config_test.XXXXXX";
    dir_ = mkdtemp(pattern);
    // The logger is rebuilt at DEBUG and its writer is replaced by sink_, so DEBUG lines from the
    // loader can be searched in memory instead of going to stdout.
    logger::ResetRegistryForTesting();
    logger::Config config;
    config.LogLevel = logger::kDebug;
    config.Destination = logger::kStdout;
    auto created = logger::Create(config);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    std::shared_ptr<logger::Log> log = *created;
    sink_ = std::make_shared<io::StringWriter>();
    log->SetWriter(sink_);
    for (const char* name : kVariables) unsetenv(name);
    // Without this, a configuration kept by an earlier test would answer LoadConfig.
    ResetLoadedConfigForTesting();
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    std::filesystem::remove_all(dir_);
    ResetLoadedConfigForTesting();
  }
  // Every call writes the same file, dir_/cfg.json, and replaces its contents. Binary mode keeps
  // the text's bytes exactly as given.
  std::string write(const std::string& text) {
    const std::string path = dir_ + "/cfg.json";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
  std::shared_ptr<io::StringWriter> sink_;
};

// Only the path, timeout and level fields are set; the operator controls stay at their defaults.
// Comparing whole records therefore also checks that those controls were left untouched.
FileSystemPluginConfig record(std::string command, std::string data, std::string timeout = "",
                              std::string level = "") {
  FileSystemPluginConfig config;
  config.PluginPath.Command = std::move(command);
  config.AgentPath.Data = std::move(data);
  config.RequestTimeout = std::move(timeout);
  config.LogLevel = std::move(level);
  return config;
}

TEST_F(ConfigTest, SourcesAndPrecedence) {
  // The rows fix the precedence from the file down to the defaults. A file value beats
  // FSO_PLUGINPATH_FSO_COMMAND_PATH, which beats FSO_COMMAND_PATH, which beats the default
  // /filesystem/command, and a variable set to the empty string still counts. For keys, an exact
  // key wins over case-folded spellings in either order; among folded spellings alone, the last
  // one wins.
  struct Row {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at the path
    std::map<std::string, std::string> env;
    std::optional<FileSystemPluginConfig> want;  // nullopt: loading fails
    std::string error_part = "";                 // part of the failure's text
  } rows[] = {
      {"empty object gives defaults", "{}", {}, record("/filesystem/command", "/filesystem")},
      {"file wins over variable",
       R"({"pluginPath":{"command":"/x"}})",
       {{"FSO_COMMAND_PATH", "/y"}},
       record("/x", "/filesystem")},
      {"alternative variable", "{}", {{"FSO_COMMAND_PATH", "/y"}}, record("/y", "/filesystem")},
      {"primary variable wins",
       "{}",
       {{"FSO_COMMAND_PATH", "/y"}, {"FSO_PLUGINPATH_FSO_COMMAND_PATH", "/z"}},
       record("/z", "/filesystem")},
      {"empty variable counts", "{}", {{"FSO_DATA_PATH", ""}}, record("/filesystem/command", "")},
      {"log level and timeout variables",
       "{}",
       {{"FSO_LOG_LEVEL", "debug"}, {"FSO_REQUESTTIMEOUT", "2s"}, {"FSO_FSO_LOG_LEVEL", "trace"}},
       record("/filesystem/command", "/filesystem", "2s", "trace")},
      {"keys match without case",
       R"({"PluginPath":{"COMMAND":"/c"},"AGENTPATH":{"Data":"/d"}})",
       {},
       record("/c", "/d")},
      {"exact key wins over folded key",
       R"({"requesttimeout":"1s","requestTimeout":"2s"})",
       {},
       record("/filesystem/command", "/filesystem", "2s")},
      {"exact key wins in any order",
       R"({"requestTimeout":"2s","REQUESTTIMEOUT":"1s"})",
       {},
       record("/filesystem/command", "/filesystem", "2s")},
      {"last folded key wins",
       R"({"REQUESTTIMEOUT":"1s","requesttimeout":"3s"})",
       {},
       record("/filesystem/command", "/filesystem", "3s")},
      {"other spellings ignored",
       R"({"plugin_path":{"command":"/x"},"extra":[1,2]})",
       {},
       record("/filesystem/command", "/filesystem")},
      {"null values leave fields",
       R"({"pluginPath":null,"agentPath":{"data":null}})",
       {{"FSO_DATA_PATH", "/env"}},
       record("/filesystem/command", "/env")},
      {"empty string replaces",
       R"({"agentPath":{"data":""}})",
       {},
       record("/filesystem/command", "")},
      {"the word null", "null", {{"FSO_COMMAND_PATH", "/y"}}, record("/y", "/filesystem")},
      {"trailing text ignored",
       R"({"requestTimeout":"3s"} trailing {garbage)",
       {},
       record("/filesystem/command", "/filesystem", "3s")},
      {"number for requestTimeout", R"({"requestTimeout":5})", {}, std::nullopt, "number"},
      {"object for pluginPath command",
       R"({"pluginPath":{"command":{}}})",
       {},
       std::nullopt,
       "object"},
      {"top-level array", "[]", {}, std::nullopt, "array"},
      {"empty file", "", {}, std::nullopt, "unexpected end of input"},
      {"blank file", " \n\t", {}, std::nullopt, "unexpected end of input"},
      {"syntax error", R"({"pluginPath":)", {}, std::nullopt, "parse error"},
      {"missing file", std::nullopt, {}, std::nullopt, "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing the variables for each row keeps one row's environment from leaking into the next.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : row.env) setenv(name.c_str(), value.c_str(), 1);
    // The file is removed first so that the missing-file row does not find a file left behind by
    // the row before it.
    std::filesystem::remove(dir_ + "/cfg.json");
    const std::string path = row.file ? write(*row.file) : dir_ + "/cfg.json";

    auto got = ReadConfigFromJSON(path);
    if (row.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, *row.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().Message().find(row.error_part), std::string::npos)
          << got.error().Message();
      // Each failure must be reported as a single line of text.
      EXPECT_EQ(got.error().Message().find('\n'), std::string::npos) << "one readable line";
    }
  }
}

// The operator controls: file first, then the variable, then the default;
// a value of the wrong type fails the configuration.
TEST_F(ConfigTest, OperatorControls) {
  // Mirrors the six operator fields so that a row can state all of them.
  struct Controls {
    std::string query_timeout;
    bool one_file_system, skip_unreadable, count_links_once;
    int64_t walk_threads;
    bool background;
  };
  struct Row {
    const char* name;
    std::string file;
    std::map<std::string, std::string> env;
    std::optional<Controls> want;  // nullopt: loading fails
    std::string error_part = "";
  } rows[] = {
      {"defaults", "{}", {}, Controls{"", false, false, false, 0, false}},
      {"all from the file",
       R"({"queryTimeout":"3s","oneFileSystem":true,"skipUnreadable":true,)"
       R"("countHardLinksOnce":true,"walkThreads":1,"backgroundPriority":true})",
       {},
       Controls{"3s", true, true, true, 1, true}},
      {"all from variables",
       "{}",
       {{"FSO_QUERYTIMEOUT", "1m"},
        {"FSO_ONEFILESYSTEM", "true"},
        {"FSO_SKIPUNREADABLE", "1"},
        {"FSO_COUNTHARDLINKSONCE", "T"},
        {"FSO_WALKTHREADS", "2"},
        {"FSO_BACKGROUNDPRIORITY", "TRUE"}},
       Controls{"1m", true, true, true, 2, true}},
      {"file wins over variable",
       R"({"oneFileSystem":false,"walkThreads":3})",
       {{"FSO_ONEFILESYSTEM", "true"}, {"FSO_WALKTHREADS", "5"}},
       Controls{"", false, false, false, 3, false}},
      {"false forms",
       "{}",
       {{"FSO_SKIPUNREADABLE", "False"}, {"FSO_ONEFILESYSTEM", "0"}},
       Controls{"", false, false, false, 0, false}},
      {"thread count lowered to the walk's most",
       R"({"walkThreads":100000})",
       {},
       Controls{"", false, false, false, 64, false}},
      {"keys match without case",
       R"({"ONEFILESYSTEM":true,"QueryTimeout":"5s"})",
       {},
       Controls{"5s", true, false, false, 0, false}},
      {"string for a boolean",
       R"({"oneFileSystem":"true"})",
       {},
       std::nullopt,
       R"(cannot decode string into "oneFileSystem" (want boolean))"},
      {"number for queryTimeout",
       R"({"queryTimeout":3})",
       {},
       std::nullopt,
       R"(cannot decode number into "queryTimeout" (want string))"},
      {"fraction for walkThreads",
       R"({"walkThreads":1.5})",
       {},
       std::nullopt,
       R"(cannot decode number into "walkThreads" (want integer))"},
      {"negative walkThreads", R"({"walkThreads":-1})", {}, std::nullopt, "negative"},
      {"bad boolean variable",
       "{}",
       {{"FSO_ONEFILESYSTEM", "yes"}},
       std::nullopt,
       R"(variable FSO_ONEFILESYSTEM="yes": not a boolean)"},
      {"empty boolean variable",
       "{}",
       {{"FSO_BACKGROUNDPRIORITY", ""}},
       std::nullopt,
       R"(variable FSO_BACKGROUNDPRIORITY="": not a boolean)"},
      {"bad integer variable",
       "{}",
       {{"FSO_WALKTHREADS", "2x"}},
       std::nullopt,
       R"(variable FSO_WALKTHREADS="2x": not an integer)"},
      {"negative integer variable",
       "{}",
       {{"FSO_WALKTHREADS", "-3"}},
       std::nullopt,
       R"(variable FSO_WALKTHREADS="-3": negative)"},
  };
  // Every row here writes a file, even when only variables are under test; "{}" leaves all fields
  // to the variables and the defaults.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : row.env) setenv(name.c_str(), value.c_str(), 1);
    // For example, the row with walkThreads 100000 comes back as 64 (kMaxWalkThreads).
    // FSO_WALKTHREADS=5 loses to the file's 3.
    auto got = ReadConfigFromJSON(write(row.file));
    if (!row.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().Message().find(row.error_part), std::string::npos)
          << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->QueryTimeout, row.want->query_timeout);
    EXPECT_EQ(got->OneFileSystem, row.want->one_file_system);
    EXPECT_EQ(got->SkipUnreadable, row.want->skip_unreadable);
    EXPECT_EQ(got->CountHardLinksOnce, row.want->count_links_once);
    EXPECT_EQ(got->WalkThreads, row.want->walk_threads);
    EXPECT_EQ(got->BackgroundPriority, row.want->background);
  }
}

// A bad variable fails the whole configuration, and the ERROR line names the function, the
// variable and its quoted value.
TEST_F(ConfigTest, ABadVariableIsLoggedWithItsValue) {
  setenv("FSO_ONEFILESYSTEM", "maybe", 1);
  ASSERT_FALSE(ReadConfigFromJSON(write("{}")).has_value());
  EXPECT_NE(sink_->Text().find("ERROR  ReadConfigFromJSON Reading env variables failed: variable "
                               "FSO_ONEFILESYSTEM=\"maybe\": not a boolean"),
            std::string::npos)
      << sink_->Text();
}

TEST_F(ConfigTest, LogLinesOfASuccessAndAFailure) {
  const std::string path = write("{}");
  ASSERT_TRUE(ReadConfigFromJSON(path).has_value());
  const std::string& text = sink_->Text();
  EXPECT_NE(text.find("DEBUG  Looking for JSON config file (" + path + ")\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("DEBUG  Configuration has been read from JSON (" + path + ") successfully\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" 00000000-0000-0000-0000-000000000000 config.cpp:"), std::string::npos);

  // A fresh sink ensures that only the failure's lines are searched below.
  sink_ = std::make_shared<io::StringWriter>();
  logger::Get()->SetWriter(sink_);
  // The path is cleaned by text alone: the doubled slash and missing/.. are removed even though
  // missing does not exist. The log repeats the path as given, while the open error names the
  // cleaned path, dir_/cfg2.json.
  const std::string missing = dir_ + "//missing/../cfg2.json";
  ASSERT_FALSE(ReadConfigFromJSON(missing).has_value());
  EXPECT_NE(
      sink_->Text().find("ERROR  ReadConfigFromJSON Reading configuration from JSON (" + missing +
                         ") failed: open " + dir_ + "/cfg2.json: No such file or directory\n"),
      std::string::npos)
      << sink_->Text();
}

// An empty path is cleaned to ".", and reading a directory fails with that one-line message.
TEST_F(ConfigTest, EmptyPathIsReadAsTheWorkingDirectory) {
  auto got = ReadConfigFromJSON("");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "read .: Is a directory");
}

// A failed load keeps nothing. The first success is kept and returned as the same shared pointer
// afterwards, even after its file is gone and a different path is passed.
TEST_F(ConfigTest, LoadConfigKeepsTheFirstSuccess) {
  EXPECT_FALSE(LoadConfig(dir_ + "/none.json").has_value());  // a failure keeps nothing
  auto first = LoadConfig(write(R"({"requestTimeout":"1s"})"));
  ASSERT_TRUE(first.has_value());
  std::filesystem::remove(dir_ + "/cfg.json");
  auto again = LoadConfig("/nonexistent/elsewhere.json");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ((*again)->RequestTimeout, "1s");
}

}  // namespace
}  // namespace model
