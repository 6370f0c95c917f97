/*
 * Checks how paths are resolved from an argument vector, alone and together with initArgs as the
 * default action runs them. The table rows prepend a program path, reset the shared defaults and
 * compare the resolved configuration and log paths. PathDefaultsTest saves the defaults in SetUp
 * and restores them in TearDown, so later tests see the initial names. Other tests cover the
 * lexical program directory, indices outside the vector, repeated setup, the empty new object and
 * the factory's single instance.
 */
#include "common/clar/service_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clar/path_defaults.h"

namespace clar {
namespace {

// Restores the process-wide defaults that initArgs may change.
class PathDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = DefaultConfigFileName();
    log_ = DefaultLogFileName();
  }
  void TearDown() override {
    SetDefaultConfigFileName(config_);
    SetDefaultLogFileName(log_);
  }

 private:
  std::string config_;
  std::string log_;
};

// What the default action does: initArgs, then SetupOsArgs with indices 1 and 2.
TEST_F(PathDefaultsTest, ArgumentVectorGivesPaths) {
  const std::string config_default = "filesystem_agent_plugin_cfg.json";
  const std::string log_default = "vlm_filesystem_agent_plugin.log";
  struct Row {
    std::vector<std::string> args;  // after the program path
    std::string config;
    std::string log;
  } rows[] = {
      {{}, config_default, log_default},
      {{"a.json"}, "a.json", log_default},
      {{"a.json", "b.log"}, "a.json", "b.log"},
      {{""}, config_default, log_default},
      {{"a.json", "", "x", "y", "z"}, "a.json", ""},
      {{"", "b.log", "x", "y", "z"}, "", "b.log"},
      {{"", "b.log", "x", "y"}, config_default, "b.log"},
      {{"--", "a.json"}, "--", "a.json"},
  };
  for (const Row& row : rows) {
    // Reset on every row, because the six-entry rows change the shared defaults.
    SetDefaultConfigFileName(config_default);
    SetDefaultLogFileName(log_default);
    std::vector<std::string> args = {"/opt/plugin/filesystem-plugin"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));

    initArgs(args);
    serviceInit service;
    service.SetupOsArgs(DefaultConfigFileName(), DefaultLogFileName(), args, 1, 2);

    EXPECT_EQ(service.GetConfigPath(), row.config);
    EXPECT_EQ(service.GetLogFilePath(), row.log);
    EXPECT_EQ(service.GetExecutablePath(), "/opt/plugin");
    EXPECT_EQ(service.configIndex, 1);
    EXPECT_EQ(service.logIndex, 2);
  }
}

TEST(ServiceInitTest, ExecutablePathIsLexicalDirectoryOfProgram) {
  struct Row {
    std::vector<std::string> args;
    std::string want;
  } rows[] = {
      {{"filesystem-plugin"}, "."},
      {{"./filesystem-plugin"}, "."},
      {{"/usr/local/bin/filesystem-plugin"}, "/usr/local/bin"},
      {{"bin//sub/../filesystem-plugin"}, "bin"},
      {{"/filesystem-plugin"}, "/"},
      {{""}, "kept"},  // an empty program path leaves the field as it was
      {{}, "kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    serviceInit service;
    service.executablePath = "kept";
    service.SetupOsArgs("c", "l", row.args, 1, 2);
    EXPECT_EQ(service.GetExecutablePath(), row.want);
  }
}

TEST(ServiceInitTest, IndicesOutsideTheVectorKeepDefaults) {
  const std::vector<std::string> args = {"prog", "a.json", "b.log"};
  struct Row {
    int64_t config_index;
    int64_t log_index;
    std::string config;
    std::string log;
  } rows[] = {
      {2, 1, "b.log", "a.json"},
      {3, 7, "c", "l"},
      {-1, -2, "c", "l"},
      {0, 0, "prog", "prog"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.config_index << "," << row.log_index);
    serviceInit service;
    service.SetupOsArgs("c", "l", args, row.config_index, row.log_index);
    EXPECT_EQ(service.GetConfigPath(), row.config);
    EXPECT_EQ(service.GetLogFilePath(), row.log);
  }
}

TEST(ServiceInitTest, SetupReplacesEarlierResolution) {
  serviceInit service;
  service.SetupOsArgs("c", "l", {"prog", "a.json", "b.log"}, 1, 2);
  // The second call resets to the new defaults before reading args, so nothing from the first call
  // survives.
  service.SetupOsArgs("c2", "l2", {"prog"}, 1, 2);
  EXPECT_EQ(service.GetConfigPath(), "c2");
  EXPECT_EQ(service.GetLogFilePath(), "l2");
}

TEST(ServiceInitTest, NewServiceInitStartsEmpty) {
  const std::unique_ptr<ServiceInit> service = newServiceInit();
  EXPECT_EQ(service->GetConfigPath(), "");
  EXPECT_EQ(service->GetLogFilePath(), "");
  EXPECT_EQ(service->GetExecutablePath(), "");
}

TEST(ServiceInitFactoryTest, EveryCallReturnsTheSameObject) {
  ServiceInit& first = ServiceInitFactoryImpl{}.GetServiceInit();
  // This changes the shared object for the rest of the process; index 2 lies outside the vector,
  // so the log path becomes "l".
  first.SetupOsArgs("c", "l", {"/bin/prog", "a.json"}, 1, 2);
  ServiceInit& second = ServiceInitFactoryImpl{}.GetServiceInit();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.GetConfigPath(), "a.json");
}

}  // namespace
}  // namespace clar
