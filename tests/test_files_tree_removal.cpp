// Removing a tree or a directory's contents, files on several threads: the
// whole tree goes, links are removed and never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/files/path_state.h"
#include "internal/files/tree_removal.h"
#include "test_files.h"

namespace pellora::files {
namespace {

using test_files::ReadFile;
using test_files::TempDir;
using test_files::WriteFile;

bool PathExists(const std::string& path) { return Exists(path); }

// Every name under `dir`, links not followed.
size_t CountUnder(const std::string& dir) {
  size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator(); ++it) ++n;
  return n;
}

TEST(TreeRemoval, ManyFilesGoAndLinksAreNeverFollowed) {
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

TEST(TreeRemoval, MoreDirectoriesThanAreKeptOpen) {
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

TEST(TreeRemoval, AMissingPathAFileAndALinkAtTheTop) {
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

TEST(TreeRemoval, RemoveContentsKeepsTheDirectoryAndLinkTargets) {
  TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  mkdir((dir / "d/sub").c_str(), 0755);
  WriteFile(dir / "d/sub/f", "f");
  WriteFile(dir / "outside", "o");
  ASSERT_EQ(symlink(dir.path().c_str(), (dir / "d/link").c_str()), 0);
  ASSERT_TRUE(RemoveContents(dir / "d").ok());
  EXPECT_TRUE(PathExists(dir / "d"));
  EXPECT_EQ(CountUnder(dir / "d"), 0u);
  EXPECT_EQ(ReadFile(dir / "outside"), "o");
}

TEST(PathState, ExistsSeesALinkItselfAndIsFileExistsFollowsIt) {
  TempDir dir;
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(Exists(dir / "dangling"));
  EXPECT_FALSE(Exists(dir / "absent"));
  EXPECT_FALSE(IsFileExists(dir / "dangling").exists);

  WriteFile(dir / "outside", "o");
  EXPECT_FALSE(IsFileExists(dir / "absent").exists);
  EXPECT_TRUE(IsFileExists(dir / "absent").error.ok());
  const Existence through = IsFileExists(dir / "outside/x");  // a file where a directory belongs
  EXPECT_TRUE(through.exists);
  EXPECT_FALSE(through.error.ok());
}

}  // namespace
}  // namespace pellora::files
