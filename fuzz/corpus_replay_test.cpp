// Replays every saved fuzz input through its target's entry function, so
// that the corpus (seeds and the regressions the fuzzers found) runs with the
// ordinary tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_targets.h"

namespace fuzz {
namespace {

// Feeds each file in the target's corpus directory, read whole as bytes, to entry and expects an
// empty string, which the entry functions return when no checked property broke; any other text is
// the failure reason.
void replayCorpus(const std::string& target, std::string (*entry)(std::string_view)) {
  const std::filesystem::path dir = std::filesystem::path(FSP_FUZZ_CORPUS_DIR) / target;
  // ASSERT_TRUE returns only from this helper, so a missing directory ends this target's test
  // before any file is replayed.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  bool any = false;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(entry(bytes.str()), "") << file.path();
    any = true;
  }
  // An empty directory fails too, so a target whose directory holds no inputs cannot pass without
  // testing anything.
  EXPECT_TRUE(any) << "no inputs in " << dir;
}

TEST(FuzzCorpusTest, HttpRequest) { replayCorpus("http_request", &HttpRequestOneInput); }
TEST(FuzzCorpusTest, Router) { replayCorpus("router", &RouterOneInput); }
TEST(FuzzCorpusTest, TaskInput) { replayCorpus("task_input", &TaskInputOneInput); }
TEST(FuzzCorpusTest, Config) { replayCorpus("config", &ConfigOneInput); }
TEST(FuzzCorpusTest, Duration) { replayCorpus("duration", &DurationOneInput); }
TEST(FuzzCorpusTest, EnvReference) { replayCorpus("envref", &EnvReferenceOneInput); }
TEST(FuzzCorpusTest, JsonWriter) { replayCorpus("json_writer", &JsonWriterOneInput); }
TEST(FuzzCorpusTest, Metadata) { replayCorpus("metadata", &MetadataOneInput); }
TEST(FuzzCorpusTest, RequestCycle) { replayCorpus("request_cycle", &RequestCycleOneInput); }

}  // namespace
}  // namespace fuzz
