// The real file system's answers where the command relies on their detail:
// where a directory stands as a walk's root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "src/handler/filesystem.h"

namespace handler {
namespace {

namespace fs = std::filesystem;

fswalk::DirId identityOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return {status.st_dev, status.st_ino};
}

std::string describe(const std::optional<DirLineage>& lineage) {
  if (!lineage) return "none";
  std::string text = std::to_string(lineage->id.ino) + " <";
  for (const fswalk::DirId& id : lineage->above) text += " " + std::to_string(id.ino);
  return text;
}

// A directory is known by its own identity and those above it, whatever
// the spelling that reaches it; a link to a directory is not a walk root.
TEST(FileSystemLinuxTest, LineageNamesTheDirectoryAndEveryOneAboveIt) {
  char pattern[] = "/tmp/lineage_test.XXXXXX";
  const std::string root = mkdtemp(pattern);
  fs::create_directories(root + "/a/b");
  fs::create_directory_symlink(root + "/a", root + "/link");
  const std::string want = std::to_string(identityOf(root + "/a/b").ino) + " < " +
                           std::to_string(identityOf(root + "/a").ino) + " " +
                           std::to_string(identityOf(root).ino);
  const auto real = RealFileSystem();
  for (const std::string& spelling :
       {root + "/a/b", root + "/a/./b/", root + "/link/b", root + "/a/b/../b"}) {
    const std::string got = describe(real->Lineage(spelling));
    EXPECT_EQ(got.substr(0, want.size()), want) << spelling;
  }
  // Above the temporary directory: /tmp's parents up to /, which has none.
  const std::optional<DirLineage> top = real->Lineage("/");
  ASSERT_TRUE(top.has_value());
  EXPECT_TRUE(top->above.empty());
  const std::optional<DirLineage> tmp = real->Lineage(root);
  ASSERT_TRUE(tmp.has_value());
  ASSERT_FALSE(tmp->above.empty());
  EXPECT_EQ(tmp->above.back(), top->id);

  EXPECT_EQ(describe(real->Lineage(root + "/link")), "none");  // the link itself
  EXPECT_EQ(describe(real->Lineage(root + "/missing")), "none");
  EXPECT_EQ(describe(real->Lineage(std::string("/tmp\0/x", 7))), "none");
  fs::remove_all(root);
}

}  // namespace
}  // namespace handler
