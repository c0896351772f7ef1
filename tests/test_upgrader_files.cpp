// The file operations behind a replacement: making files executable, the
// revert from the flat backup, the directory swap and its recovery after a
// kill, the update lock, and copying without following a link or emptying
// a file through another of its names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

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
using upgrader_test::FuseView;

// lstat looks at the name itself, so a symbolic link gives its own inode and not its target's. Two
// names with the same nonzero result on one file system are hard links to the same data. A name
// that cannot be read gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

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
  EXPECT_NE(LogView::Get().Since().find("Making files executable in directory: " + dir.path().string()),
            std::string::npos);
}

TEST(UpgraderMakeFilesExecutable, MissingDirectoryNamesIt) {
  TempDir dir;
  Status s = MakeFilesExecutable(dir / "absent");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "error reading directory " + (dir / "absent") + ": open " + (dir / "absent") +
                                  ": No such file or directory");
}

// Files stored as 0644 must come back as 0755 at each depth, down to plugins/deeper/d.so. This
// differs from MakeFilesExecutable, which leaves files in subdirectories alone. The link comes
// back as a link with its relative target unchanged.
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
  // Two files already stand half replaced and must be overwritten, while lib1.so and
  // plugins/deeper are absent from bin and must be created. The revert has to cope with both
  // states in one pass.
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

// The third argument names the one folder that is flattened: bin/bin/nested lands as temp/nested.
// The rule applies at the top level only, so plugins/bin/q.so keeps its place inside the plugins
// tree.
TEST(UpgraderBackup, BacksUpEveryEntryAndChangesNothing) {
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
  // A link to a directory must be stored as a link. If it were followed, the backup would hold the
  // plugins tree twice.
  ASSERT_EQ(symlink("plugins", (dir / "bin/plugins-link").c_str()), 0);
  const Snapshot before = TakeSnapshot(dir / "bin");
  Result<std::vector<std::string>> list = BackupDirectory(dir / "bin", dir / "temp", "bin");
  ASSERT_TRUE(list.ok()) << list.error().text();
  // The list holds installed paths, not backup paths. A folder copied whole appears once under its
  // own name, whereas the flattened folder is represented by the file inside it. The comparison
  // also fixes the order, here by byte value, with the capital P before the lower case names.
  EXPECT_EQ(*list, (std::vector<std::string>{dir / "bin/Pellora", dir / "bin/bin/nested", dir / "bin/lib1.so",
                                             dir / "bin/plugins", dir / "bin/plugins-link"}));
  // Plain files are the installed ones under a second name, modes and all.
  EXPECT_EQ(TakeSnapshot(dir / "temp"),
            (Snapshot{{"Pellora", "file 0755 p"},
                      {"lib1.so", "file 0755 l"},
                      {"nested", "file 0644 n"},
                      {"plugins", "dir 0755"},
                      {"plugins/bin", "dir 0755"},
                      {"plugins/bin/q.so", "file 0755 not flattened"},
                      {"plugins/current", "link p.so"},
                      {"plugins/p.so", "file 0755 plugin"},
                      {"plugins-link", "link plugins"}}));
  // Equal inodes prove hard links rather than copies. The last pair shows that files deep inside a
  // folder copied whole are linked too, not just those at the top.
  for (const auto& [installed, backup] : {std::pair{"bin/Pellora", "temp/Pellora"},
                                          std::pair{"bin/bin/nested", "temp/nested"},
                                          std::pair{"bin/plugins/bin/q.so", "temp/plugins/bin/q.so"}})
    EXPECT_EQ(InodeOf(dir / installed), InodeOf(dir / backup)) << backup;
  EXPECT_EQ(TakeSnapshot(dir / "bin"), before);
}

// Where the file system will not give a file a second name, its contents
// are copied: the backup is the same, only not shared.
TEST(UpgraderBackup, CopiesTheFilesWhereALinkIsRefused) {
  // The files that the first row makes append-only, as chattr's arguments.
  static auto appendOnly = [](TempDir& dir) {
    // The / operator binds tighter than +, so each path is joined before the quotes are added
    // around it. The enclosing lambda is static, which lets the row lambdas below use it without a
    // capture.
    return "'" + dir / "bin/Pellora" + "' '" + dir / "bin/plugins/p.so" + "' 2>/dev/null";
  };
  const struct {
    // The label goes into the failure trace and into the skip message.
    const char* what;
    // Prepares dir; returns why the row cannot run here, or "".
    std::function<std::string(TempDir&, std::optional<FuseView>&)> arrange;
  } rows[] = {
      {"append-only files (EPERM)",
       [](TempDir& dir, std::optional<FuseView>&) -> std::string {
         mkdir((dir / "temp").c_str(), 0755);
         // Linux refuses a new hard link to an append-only file with EPERM. Setting the attribute
         // needs both privilege and file system support, so a nonzero result from chattr becomes a
         // reason to skip instead of a failure.
         return std::system(("chattr +a " + appendOnly(dir)).c_str()) == 0
                    ? ""
                    : "the file system cannot make files append-only";
       }},
      {"the backup on a mount of its own (EXDEV)",
       [](TempDir& dir, std::optional<FuseView>& view) -> std::string {
         mkdir((dir / "elsewhere").c_str(), 0755);
         mkdir((dir / "temp").c_str(), 0755);
         // A hard link cannot cross from one mount to another, so with temp mounted separately the
         // link fails with EXDEV although both directories sit under the same parent. Both must
         // exist before the view is set up.
         view.emplace(dir / "elsewhere", dir / "temp");
         if (!view->skip().empty()) return view->skip();
         return view->mounted() ? "" : "bindfs could not mount the directory";
       }},
  };
  std::string skipped;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    WriteFile(dir / "bin/Pellora", std::string(100000, 'p'), 0755);
    WriteFile(dir / "bin/plugins/p.so", "plugin", 0600);
    const Snapshot before = TakeSnapshot(dir / "bin");
    // Declared after dir, the view is destroyed before it at the end of each pass, while the
    // directories it was given still exist.
    std::optional<FuseView> view;
    const std::string skip = row.arrange(dir, view);
    if (!skip.empty()) {
      skipped += std::string(row.what) + ": " + skip + "; ";
      continue;
    }
    // The append-only attribute is cleared straight after this call, ahead of the assertions,
    // because a failed ASSERT leaves the test at once and an append-only file cannot be unlinked.
    // The result of chattr is ignored, since the second row never set the attribute.
    Result<std::vector<std::string>> list = BackupDirectory(dir / "bin", dir / "temp", "bin");
    (void)std::system(("chattr -a " + appendOnly(dir)).c_str());
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_EQ(*list, (std::vector<std::string>{dir / "bin/Pellora", dir / "bin/plugins"}));
    EXPECT_EQ(ReadFile(dir / "temp/Pellora"), std::string(100000, 'p'));
    EXPECT_EQ(ReadFile(dir / "temp/plugins/p.so"), "plugin");
    // Different inodes confirm that the fallback really ran. Had the link succeeded, the content
    // checks above would pass as well and the row would prove nothing about copying.
    EXPECT_NE(InodeOf(dir / "temp/Pellora"), InodeOf(dir / "bin/Pellora"));
    EXPECT_EQ(TakeSnapshot(dir / "bin"), before);
  }
  // The skip comes after the loop, so each row that can run has already been checked. If only the
  // append-only row is impossible, the mount row still counts its failures, and the message names
  // just the row left out.
  if (!skipped.empty()) GTEST_SKIP() << "not run: " << skipped;
}

TEST(UpgraderSwap, TwoRenameSwapIsUndoneAndRecoveredAfterAKill) {
  TempDir dir;
  const std::string app = dir.path();
  mkdir((app + "/temp").c_str(), 0755);
  mkdir((app + "/bin").c_str(), 0755);
  WriteFile(app + "/bin/Pellora", "old");
  // Staging and previous both come from the application path and folder name. Recovery below is
  // given only those same two values, so it can find the leftovers of an earlier run without any
  // saved state.
  const StagingPaths paths = StagingFor(app, "bin");
  mkdir(paths.staging.c_str(), 0755);
  mkdir((paths.staging + "/bin").c_str(), 0755);
  WriteFile(paths.staging + "/bin/Pellora", "new");

  // Without the atomic exchange: old aside under previous, new in place.
  Result<SwapKind> kind = SwapDirectory(paths.staging + "/bin", app + "/bin", paths.previous, false);
  ASSERT_TRUE(kind.ok()) << kind.error().text();
  EXPECT_EQ(*kind, SwapKind::TwoRenames);
  EXPECT_EQ(ReadFile(app + "/bin/Pellora"), "new");
  // The undo needs the kind that the swap returned, because the old directory waits in a different
  // place for each: under previous after two renames, at the staged path after an exchange.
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

// With the last argument left at its default, the exchange is tried. The two directories trade
// places in one step, so target is never missing and the previous path stays unused.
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

// TryAcquire has three outcomes to tell apart: an error, success with an empty optional when
// somebody else holds the lock, and success with the lock itself. Callers must check both levels.
TEST(UpgraderUpdateLock, OnlyOneHolderAtATime) {
  TempDir dir;
  Result<std::optional<UpdateLock>> first = UpdateLock::TryAcquire(dir.path());
  ASSERT_TRUE(first.ok() && first->has_value());
  // The second attempt comes from the same process and must still be refused. A lock owned per
  // process, such as a POSIX record lock, would be granted again here.
  Result<std::optional<UpdateLock>> second = UpdateLock::TryAcquire(dir.path());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  // Destroying the held object releases the lock, which is why the third attempt succeeds while
  // second and first are still in scope.
  first->reset();
  Result<std::optional<UpdateLock>> third = UpdateLock::TryAcquire(dir.path());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());

  // A directory that does not exist is an error and must not look like a lock held by another run.
  Result<std::optional<UpdateLock>> nowhere = UpdateLock::TryAcquire(dir / "absent");
  EXPECT_FALSE(nowhere.ok());
}

TEST(UpgraderFileOps, CopyDoesNotFollowALinkAtTheTarget) {
  TempDir dir;
  WriteFile(dir / "src", "contents");
  WriteFile(dir / "victim", "untouched");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "dst").c_str()), 0);
  // Writing through the link would overwrite victim, so Copy has to fail outright instead of
  // replacing the link. LinkOrCopy treats the same situation differently, as the next test shows.
  EXPECT_FALSE(Copy(dir / "src", dir / "dst").ok());
  EXPECT_EQ(ReadFile(dir / "victim"), "untouched");

  // A fixed mask makes the mode of the newly created file predictable. The target that already
  // exists keeps its own 0700 and takes over only the contents.
  const mode_t old = umask(022);
  ASSERT_TRUE(Copy(dir / "src", dir / "fresh").ok());
  WriteFile(dir / "kept", "x", 0700);
  ASSERT_TRUE(Copy(dir / "src", dir / "kept").ok());
  umask(old);
  EXPECT_EQ(ModeOf(dir / "fresh"), 0644u);
  EXPECT_EQ(ModeOf(dir / "kept"), 0700u);
  EXPECT_EQ(ReadFile(dir / "kept"), "contents");
}

// After a backup the installed files and the backup share their data: no
// copy may empty one through the other.
TEST(UpgraderFileOps, ASecondNameOfTheSourceIsNeverEmptied) {
  TempDir dir;
  WriteFile(dir / "src", "contents", 0700);
  // Both names lead to one inode, so opening the target with truncation would empty the source
  // before a byte was read. Copy must notice this and report success with the data intact.
  ASSERT_EQ(link((dir / "src").c_str(), (dir / "same").c_str()), 0);
  EXPECT_TRUE(Copy(dir / "src", dir / "same").ok());
  EXPECT_EQ(ReadFile(dir / "src"), "contents");
  // A plain link call fails when the target name exists, yet here the wanted state is already
  // reached, so success is expected.
  EXPECT_TRUE(LinkOrCopy(dir / "src", dir / "same").ok());
  EXPECT_EQ(ReadFile(dir / "src"), "contents");

  // A name planted at the target is replaced, not written through.
  WriteFile(dir / "victim", "untouched");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "planted").c_str()), 0);
  ASSERT_TRUE(LinkOrCopy(dir / "src", dir / "planted").ok());
  EXPECT_EQ(ReadFile(dir / "victim"), "untouched");
  // The planted link has become a hard link to src. The mode 0700 below follows from that, because
  // mode bits belong to the inode and not to the name.
  EXPECT_EQ(InodeOf(dir / "planted"), InodeOf(dir / "src"));
  EXPECT_EQ(ModeOf(dir / "planted"), 0700u);

  // A longer file at the target is cut to the copy's length.
  WriteFile(dir / "longer", std::string(5000, 'x'));
  // The source has 8 bytes and the target 5000. Without the cut, 4992 bytes of the old content
  // would remain after the copy.
  ASSERT_TRUE(Copy(dir / "src", dir / "longer").ok());
  EXPECT_EQ(ReadFile(dir / "longer"), "contents");
}

}  // namespace
}  // namespace pellora::upgrader
