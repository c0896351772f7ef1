// The file operations behind a replacement: making files executable, the
// revert from the flat backup, the directory swap and its recovery after a
// kill, the update lock, and copying without following a link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Upgrader/backup.h"
#include "Upgrader/file_ops.h"
#include "Upgrader/make_executable.h"
#include "Upgrader/staged_commit.h"
#include "Upgrader/update_lock.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::LogView;
using upgrader_test::ModeOf;
using upgrader_test::PathExists;
using upgrader_test::ReadFile;
using upgrader_test::Snapshot;
using upgrader_test::TakeSnapshot;
using upgrader_test::TempDir;
using upgrader_test::WriteFile;

TEST(UpgraderMakeFilesExecutable, AddsExecuteToFilesOnlyWhateverTheMask) {
  TempDir dir;
  const mode_t old = umask(077);
  WriteFile(dir / "a", "a", 0644);
  WriteFile(dir / "b", "b", 0600);
  WriteFile(dir / "c", "c", 04644);
  mkdir((dir / "sub").c_str(), 0700);
  WriteFile(dir / "sub/inner", "i", 0644);
  WriteFile(dir / "target", "t", 0600);
  mkdir((dir / "links").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "links/l").c_str()), 0);
  LogView::Get().Mark();
  ASSERT_TRUE(MakeFilesExecutable(dir.path()).ok());
  ASSERT_TRUE(MakeFilesExecutable(dir / "links").ok());
  umask(old);
  EXPECT_EQ(ModeOf(dir / "a"), 0755u);
  EXPECT_EQ(ModeOf(dir / "b"), 0711u);
  EXPECT_EQ(ModeOf(dir / "c"), 04755u);
  EXPECT_EQ(ModeOf(dir / "sub"), 0700u);
  EXPECT_EQ(ModeOf(dir / "sub/inner"), 0644u);
  EXPECT_EQ(ModeOf(dir / "target"), 0711u);  // by the first call, never through the link
  EXPECT_NE(LogView::Get().Since().find("Making files executable in directory: " + dir.path()),
            std::string::npos);
}

TEST(UpgraderMakeFilesExecutable, MissingDirectoryNamesIt) {
  TempDir dir;
  Status s = MakeFilesExecutable(dir / "absent");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "error reading directory " + (dir / "absent") + ": open " + (dir / "absent") +
                                  ": No such file or directory");
}

TEST(UpgraderRevert, CopiesTheBackupBackAndMakesItExecutable) {
  TempDir dir;
  const mode_t old = umask(022);
  mkdir((dir / "bin").c_str(), 0755);
  mkdir((dir / "backup").c_str(), 0755);
  mkdir((dir / "backup/bin").c_str(), 0755);
  WriteFile(dir / "backup/bin/Pellora", "old program", 0644);
  WriteFile(dir / "backup/bin/lib1.so", "old library", 0644);
  WriteFile(dir / "backup/bin/plugins/p.so", "plugin", 0644);
  WriteFile(dir / "backup/bin/plugins/deeper/d.so", "deeper plugin", 0644);
  ASSERT_EQ(symlink("p.so", (dir / "backup/bin/plugins/current").c_str()), 0);
  WriteFile(dir / "bin/Pellora", "half new", 0644);
  WriteFile(dir / "bin/plugins/p.so", "half new plugin", 0644);
  Status s = DownloadUnzipFallback(dir / "bin", dir / "backup/bin", "bin");
  umask(old);
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(TakeSnapshot(dir / "bin"),
            (Snapshot{{"Pellora", "file 0755 old program"},
                      {"lib1.so", "file 0755 old library"},
                      {"plugins", "dir 0755"},
                      {"plugins/current", "link p.so"},
                      {"plugins/deeper", "dir 0755"},
                      {"plugins/deeper/d.so", "file 0755 deeper plugin"},
                      {"plugins/p.so", "file 0755 plugin"}}));
}

TEST(UpgraderBackup, CopiesEveryEntryAndChangesNothing) {
  TempDir dir;
  mkdir((dir / "bin").c_str(), 0755);
  mkdir((dir / "temp").c_str(), 0755);
  WriteFile(dir / "bin/Pellora", "p", 0755);
  WriteFile(dir / "bin/lib1.so", "l", 0755);
  mkdir((dir / "bin/bin").c_str(), 0755);
  WriteFile(dir / "bin/bin/nested", "n");
  // A folder of any other name is copied whole, its tree kept.
  WriteFile(dir / "bin/plugins/p.so", "plugin", 0755);
  WriteFile(dir / "bin/plugins/bin/q.so", "not flattened", 0755);
  ASSERT_EQ(symlink("p.so", (dir / "bin/plugins/current").c_str()), 0);
  ASSERT_EQ(symlink("plugins", (dir / "bin/plugins-link").c_str()), 0);
  const Snapshot before = TakeSnapshot(dir / "bin");
  Result<std::vector<std::string>> list = BackupDirectory(dir / "bin", dir / "temp", "bin");
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(*list, (std::vector<std::string>{dir / "bin/Pellora", dir / "bin/bin/nested", dir / "bin/lib1.so",
                                             dir / "bin/plugins", dir / "bin/plugins-link"}));
  EXPECT_EQ(TakeSnapshot(dir / "temp"),
            (Snapshot{{"Pellora", "file 0644 p"},
                      {"lib1.so", "file 0644 l"},
                      {"nested", "file 0644 n"},
                      {"plugins", "dir 0755"},
                      {"plugins/bin", "dir 0755"},
                      {"plugins/bin/q.so", "file 0644 not flattened"},
                      {"plugins/current", "link p.so"},
                      {"plugins/p.so", "file 0644 plugin"},
                      {"plugins-link", "link plugins"}}));
  EXPECT_EQ(TakeSnapshot(dir / "bin"), before);
}

TEST(UpgraderSwap, TwoRenameSwapIsUndoneAndRecoveredAfterAKill) {
  TempDir dir;
  const std::string app = dir.path();
  mkdir((app + "/temp").c_str(), 0755);
  mkdir((app + "/bin").c_str(), 0755);
  WriteFile(app + "/bin/Pellora", "old");
  const StagingPaths paths = StagingFor(app, "bin");
  mkdir(paths.staging.c_str(), 0755);
  mkdir((paths.staging + "/bin").c_str(), 0755);
  WriteFile(paths.staging + "/bin/Pellora", "new");

  // Without the atomic exchange: old aside under previous, new in place.
  Result<SwapKind> kind = SwapDirectory(paths.staging + "/bin", app + "/bin", paths.previous, false);
  ASSERT_TRUE(kind.ok()) << kind.error().text();
  EXPECT_EQ(*kind, SwapKind::TwoRenames);
  EXPECT_EQ(ReadFile(app + "/bin/Pellora"), "new");
  ASSERT_TRUE(UnswapDirectory(*kind, paths.staging + "/bin", app + "/bin", paths.previous).ok());
  EXPECT_EQ(ReadFile(app + "/bin/Pellora"), "old");

  // A kill between the two renames leaves bin missing; the next run puts
  // the old one back and clears the leftovers.
  ASSERT_EQ(rename((app + "/bin").c_str(), paths.previous.c_str()), 0);
  RecoverInterruptedReplacement(app, "bin");
  EXPECT_EQ(ReadFile(app + "/bin/Pellora"), "old");
  EXPECT_FALSE(PathExists(paths.previous));
  EXPECT_FALSE(PathExists(paths.staging));
}

TEST(UpgraderSwap, ExchangeLeavesTheOldDirectoryAtTheStagedPath) {
  TempDir dir;
  mkdir((dir / "target").c_str(), 0755);
  WriteFile(dir / "target/f", "old");
  mkdir((dir / "staged").c_str(), 0755);
  WriteFile(dir / "staged/f", "new");
  Result<SwapKind> kind = SwapDirectory(dir / "staged", dir / "target", dir / "previous");
  ASSERT_TRUE(kind.ok()) << kind.error().text();
  EXPECT_EQ(*kind, SwapKind::Exchanged);
  EXPECT_EQ(ReadFile(dir / "target/f"), "new");
  EXPECT_EQ(ReadFile(dir / "staged/f"), "old");
  EXPECT_FALSE(PathExists(dir / "previous"));
}

TEST(UpgraderUpdateLock, OnlyOneHolderAtATime) {
  TempDir dir;
  Result<std::optional<UpdateLock>> first = UpdateLock::TryAcquire(dir.path());
  ASSERT_TRUE(first.ok() && first->has_value());
  Result<std::optional<UpdateLock>> second = UpdateLock::TryAcquire(dir.path());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  first->reset();
  Result<std::optional<UpdateLock>> third = UpdateLock::TryAcquire(dir.path());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());

  Result<std::optional<UpdateLock>> nowhere = UpdateLock::TryAcquire(dir / "absent");
  EXPECT_FALSE(nowhere.ok());
}

TEST(UpgraderFileOps, CopyDoesNotFollowALinkAtTheTarget) {
  TempDir dir;
  WriteFile(dir / "src", "contents");
  WriteFile(dir / "victim", "untouched");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "dst").c_str()), 0);
  EXPECT_FALSE(Copy(dir / "src", dir / "dst").ok());
  EXPECT_EQ(ReadFile(dir / "victim"), "untouched");

  const mode_t old = umask(022);
  ASSERT_TRUE(Copy(dir / "src", dir / "fresh").ok());
  WriteFile(dir / "kept", "x", 0700);
  ASSERT_TRUE(Copy(dir / "src", dir / "kept").ok());
  umask(old);
  EXPECT_EQ(ModeOf(dir / "fresh"), 0644u);
  EXPECT_EQ(ModeOf(dir / "kept"), 0700u);
  EXPECT_EQ(ReadFile(dir / "kept"), "contents");
}

TEST(UpgraderFileOps, RemoveContentsKeepsTheDirectoryAndLinkTargets) {
  TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  mkdir((dir / "d/sub").c_str(), 0755);
  WriteFile(dir / "d/sub/f", "f");
  WriteFile(dir / "outside", "o");
  ASSERT_EQ(symlink(dir.path().c_str(), (dir / "d/link").c_str()), 0);
  ASSERT_TRUE(RemoveContents(dir / "d").ok());
  EXPECT_TRUE(TakeSnapshot(dir / "d").empty());
  EXPECT_EQ(ReadFile(dir / "outside"), "o");

  EXPECT_FALSE(IsFileExists(dir / "absent").exists);
  EXPECT_TRUE(IsFileExists(dir / "absent").error.ok());
  const Existence through = IsFileExists(dir / "outside/x");  // a file where a directory belongs
  EXPECT_TRUE(through.exists);
  EXPECT_FALSE(through.error.ok());
}

}  // namespace
}  // namespace pellora::upgrader
