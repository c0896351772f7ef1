// Opening directories beneath a root and making directories: a link or a
// file on the way is refused and nothing lands outside the root; what is
// made gets the caller's mode less the umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/fd/unique_fd.h"
#include "internal/files/dir_beneath.h"
#include "internal/files/dir_names.h"
#include "internal/files/make_dirs.h"
#include "test_files.h"

namespace pellora::files {
namespace {

using test_files::ModeOf;
using test_files::TempDir;
using test_files::WriteFile;

// The umask for one test, restored after it.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

UniqueFd OpenRoot(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// The device and inode of an open descriptor and of a path.
bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST(DirBeneath, MakesWhatIsMissingWithTheCallersModeAndNotesEachOne) {
  TempDir dir;
  const Umask mask(022);
  ::mkdir((dir / "root").c_str(), 0755);
  ::mkdir((dir / "root/a").c_str(), 0755);
  const UniqueFd root = OpenRoot(dir / "root");
  for (mode_t mode : {mode_t(0755), mode_t(0777), mode_t(0700)}) {
    const std::string sub = "a//m" + std::to_string(mode) + "/deep";
    std::vector<size_t> made;
    DirWalk walk = OpenDirBeneath(root.get(), sub, mode, &made);
    ASSERT_TRUE(walk.ok()) << walk.err;
    EXPECT_TRUE(SameFile(walk.dir.get(), dir / ("root/" + sub)));
    // "a" was there: only the two below it are noted, by where they end.
    EXPECT_EQ(made, (std::vector<size_t>{sub.size() - 5, sub.size()}));
    EXPECT_EQ(ModeOf(dir / ("root/" + sub)), mode & ~mode_t(022));
  }
  // Without a mode nothing is made; an empty path is the root again.
  DirWalk absent = OpenDirBeneath(root.get(), "a/none", std::nullopt);
  EXPECT_FALSE(absent.ok());
  EXPECT_EQ(absent.err, ENOENT);
  EXPECT_EQ(absent.failedAt, 6u);
  DirWalk self = OpenDirBeneath(root.get(), "", std::nullopt);
  ASSERT_TRUE(self.ok());
  EXPECT_NE(self.dir.get(), root.get());
  EXPECT_TRUE(SameFile(self.dir.get(), dir / "root"));
}

TEST(DirBeneath, ALinkOrAFileOnTheWayIsRefusedAndNothingLandsOutside) {
  TempDir dir;
  ::mkdir((dir / "root").c_str(), 0755);
  ::mkdir((dir / "outside").c_str(), 0755);
  ::mkdir((dir / "root/ok").c_str(), 0755);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root/ok/link").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (dir / "root/rel").c_str()), 0);
  WriteFile(dir / "root/file", "f");
  const UniqueFd root = OpenRoot(dir / "root");
  struct Case {
    const char* path;
    size_t failedAt;
    bool link;
  } cases[] = {
      {"ok/link", 7, true},        // the last component
      {"ok/link/x/y", 7, true},    // on the way
      {"rel/x", 3, true},          // a relative link
      {"file/x", 4, false},        // a file where a directory belongs
  };
  for (const Case& c : cases) {
    for (std::optional<mode_t> create : {std::optional<mode_t>(0777), std::optional<mode_t>()}) {
      std::vector<size_t> made;
      DirWalk walk = OpenDirBeneath(root.get(), c.path, create, &made);
      EXPECT_FALSE(walk.ok()) << c.path;
      EXPECT_EQ(walk.failedAt, c.failedAt) << c.path;
      EXPECT_EQ(walk.link, c.link) << c.path;
      EXPECT_TRUE(walk.err == ENOTDIR || walk.err == ELOOP) << c.path << ": " << walk.err;
      EXPECT_TRUE(made.empty()) << c.path;
    }
  }
  Result<std::vector<std::string>> outside = ListNames(dir / "outside", false);
  ASSERT_TRUE(outside.ok());
  EXPECT_TRUE(outside->empty());
}

TEST(MakeDirs, MakesEveryMissingLevelAndNamesWhatIsInTheWay) {
  TempDir dir;
  const Umask mask(027);
  WriteFile(dir / "file", "f");
  ::mkdir((dir / "have").c_str(), 0700);
  struct Case {
    std::string path;
    std::string error;  // "" for success
  } cases[] = {
      {dir / "have", ""},
      {dir / "new/a/b", ""},
      {dir / "trailing/", ""},
      {dir / "twice//slash", ""},
      {dir / "file", "mkdir " + dir / "file" + ": Not a directory"},
      {dir / "file/below/deeper", "mkdir " + dir / "file" + ": Not a directory"},
      {"", "mkdir : No such file or directory"},
  };
  for (const Case& c : cases) {
    Status made = MakeDirs(c.path, 0705);
    EXPECT_EQ(made.ok() ? "" : made.error().text(), c.error) << c.path;
  }
  EXPECT_EQ(ModeOf(dir / "new"), 0700u);  // 0705 less the umask 027
  EXPECT_EQ(ModeOf(dir / "new/a/b"), 0700u);
  EXPECT_EQ(ModeOf(dir / "have"), 0700u);  // an existing one is left as it is
}

TEST(DirNames, ListsNamesWithoutDotsSortedOrAsGiven) {
  TempDir dir;
  for (const char* name : {"b", "a", ".hidden", "c"}) WriteFile(dir / name, "");
  Result<std::vector<std::string>> sorted = ListNames(dir.path(), true);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(*sorted, (std::vector<std::string>{".hidden", "a", "b", "c"}));
  const UniqueFd fd = OpenRoot(dir.path());
  Result<std::vector<std::string>> at = ListNamesAt(fd.get(), dir.path(), false);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->size(), 4u);
  EXPECT_EQ(::fcntl(fd.get(), F_GETFD), FD_CLOEXEC);  // still the caller's, still open

  Result<std::vector<std::string>> missing = ListNames(dir / "absent", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open " + dir / "absent" + ": No such file or directory");
}

}  // namespace
}  // namespace pellora::files
