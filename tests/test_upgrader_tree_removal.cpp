// Removing the work places of a replacement, files on several threads: the
// whole tree goes, links are removed and never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Upgrader/tree_removal.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::PathExists;
using upgrader_test::ReadFile;
using upgrader_test::TempDir;
using upgrader_test::WriteFile;

TEST(UpgraderTreeRemoval, ManyFilesGoAndLinksAreNeverFollowed) {
  TempDir dir;
  mkdir((dir / "outside").c_str(), 0755);
  WriteFile(dir / "outside/keep", "k");
  WriteFile(dir / "alone", "a");
  const std::string top = dir / "previous";
  mkdir(top.c_str(), 0755);
  for (const char* sub : {"/bin", "/bin/res", "/lib"}) {
    mkdir((top + sub).c_str(), 0755);
    for (int i = 0; i < 120; ++i) WriteFile(top + sub + "/f" + std::to_string(i), std::string(i, 'x'));
  }
  ASSERT_EQ(symlink((dir / "outside").c_str(), (top + "/bin/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((dir / "alone").c_str(), (top + "/lib/filelink").c_str()), 0);
  mkfifo((top + "/bin/fifo").c_str(), 0600);

  ASSERT_TRUE(RemoveTree(top).ok());
  EXPECT_FALSE(PathExists(top));
  EXPECT_EQ(ReadFile(dir / "outside/keep"), "k");
  EXPECT_EQ(ReadFile(dir / "alone"), "a");
}

TEST(UpgraderTreeRemoval, MoreDirectoriesThanAreKeptOpen) {
  TempDir dir;
  const std::string top = dir / "staging";
  mkdir(top.c_str(), 0755);
  std::string deep = top;
  for (int i = 0; i < 300; ++i) {
    mkdir((top + "/d" + std::to_string(i)).c_str(), 0755);
    WriteFile(top + "/d" + std::to_string(i) + "/f", "f");
  }
  for (int i = 0; i < 40; ++i) mkdir((deep += "/n").c_str(), 0755);
  WriteFile(deep + "/bottom", "b");
  ASSERT_TRUE(RemoveTree(top).ok());
  EXPECT_FALSE(PathExists(top));
}

TEST(UpgraderTreeRemoval, AMissingPathAFileAndALinkAtTheTop) {
  TempDir dir;
  EXPECT_TRUE(RemoveTree(dir / "absent").ok());
  WriteFile(dir / "file", "f");
  EXPECT_TRUE(RemoveTree(dir / "file").ok());
  EXPECT_FALSE(PathExists(dir / "file"));
  mkdir((dir / "target").c_str(), 0755);
  WriteFile(dir / "target/inside", "i");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(RemoveTree(dir / "link").ok());
  EXPECT_FALSE(PathExists(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "target/inside"), "i");
  EXPECT_FALSE(RemoveTree("/").ok());
}

}  // namespace
}  // namespace pellora::upgrader
