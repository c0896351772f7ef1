// Atomic replacement of files: exact mode, no torn or stray files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/atomicfile/atomic_file.h"
#include "test_failing_flush.h"
#include "test_files.h"

namespace pellora::atomicfile {
namespace {

namespace fs = std::filesystem;

// Each test works on the name "target" in a directory of its own, under a known umask. temp_ must
// stay declared before dir_, because dir_ is initialised from temp_.path() and members are
// initialised in declaration order.
class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override { target_ = (dir_ / "target").string(); }
  void TearDown() override { ::umask(old_umask_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The mask 07777 keeps the setuid, setgid and sticky bits, so a stray special bit fails the
  // comparison too. If stat fails, the expectation reports it and the zeroed struct gives mode 0.
  static mode_t Mode(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Every entry of the directory but the target.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    // The iteration includes names with a leading dot, so a leftover ".target.tmp-..." is seen.
    // Its order is unspecified; a test that compares the names has to sort them first.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "target") names.push_back(e.path().filename().string());
    return names;
  }

  const test_files::TempDir temp_{"atomicfile"};
  const fs::path dir_ = temp_.path();
  std::string target_;
  // umask returns the mask it replaces, so this one call both sets 022 and saves what TearDown
  // puts back. The mask belongs to the whole process and would otherwise leak into later tests.
  mode_t old_umask_ = ::umask(022);
};

TEST_F(AtomicFileTest, CommittedFileHasExactlyTheModeWhateverUmaskAndOldBits) {
  struct Case {
    mode_t umask;
    mode_t oldMode;  // 0: no old file
    mode_t mode;
  };
  // Case 2 would end as 0600 if the mode were only passed to open, since 0644 & ~077 is 0600. Case
  // 3 would end as 0644 if the old file's bits were carried over.
  for (Case c : {Case{022, 0, 0600}, Case{077, 0, 0644}, Case{0, 0644, 0600}, Case{022, 0777, 0640},
                 Case{0, 0, 0400}}) {
    // Removing a missing file is no error, so the first round passes here as well. Without this, a
    // case with oldMode 0 would meet the file of the case before it.
    fs::remove(target_);
    if (c.oldMode != 0) {
      // The old file is written under the umask left by the previous case: the 0644 of case 3 is
      // created under 077, so the exact mode is checked here as well.
      ASSERT_TRUE(WriteFileAtomic(target_, "old", c.oldMode).ok());
      ASSERT_EQ(Mode(target_), c.oldMode);
    }
    ::umask(c.umask);
    Status s = WriteFileAtomic(target_, "new contents", c.mode);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(Mode(target_), c.mode) << std::oct << c.umask << " " << c.oldMode << " " << c.mode;
    EXPECT_EQ(Read(target_), "new contents");
    EXPECT_TRUE(Others().empty());
  }
}

TEST_F(AtomicFileTest, StreamedWritesReplaceTheTargetOnlyAtCommit) {
  ASSERT_TRUE(WriteFileAtomic(target_, "old", 0644).ok());
  Result<AtomicFile> file = AtomicFile::Create(target_, 0600);
  ASSERT_TRUE(file.ok()) << file.error().text();
  std::string big(1 << 20, 'x');
  ASSERT_TRUE(file->Write("head:").ok());
  ASSERT_TRUE(file->Write(big).ok());
  ASSERT_TRUE(file->Write("").ok());
  EXPECT_EQ(Read(target_), "old");
  // The one other entry is the temporary that takes the writes. It has to be in the target's own
  // directory, because a rename replaces a file atomically only within one filesystem.
  ASSERT_EQ(Others().size(), 1u);
  EXPECT_EQ(fs::path(file->temporary_path()).parent_path(), dir_);

  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(Read(target_), "head:" + big);
  EXPECT_TRUE(Others().empty());
  // The first commit used up the temporary, so a second one must report an error instead of
  // claiming another replacement.
  EXPECT_FALSE(file->Commit().ok());
}

// A disk that fails every flush (fsync answers EIO, as a failing disk does):
// a durable commit reports it and keeps the old file; a scratch commit does
// not wait for the disk at all, so it still puts the whole file in place.
TEST_F(AtomicFileTest, OnlyADurableCommitWaitsForTheDisk) {
  ASSERT_TRUE(WriteFileAtomic(target_, "old", 0644).ok());
  // The failing flush is set up in a child process because a seccomp filter cannot be taken off
  // again; the parent and the later tests keep a working fsync.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips destructors and exit handlers, so the child neither tears down the fixture nor
    // goes on with the test run. Each exit code names the step that failed.
    if (!test_flush::FailEveryFlush()) ::_exit(3);
    Result<AtomicFile> durable = AtomicFile::Create(target_, 0644);
    if (!durable.ok() || !durable->Write("durable").ok()) ::_exit(4);
    Status st = durable->Commit();
    // rfind with position 0 is a prefix test: the error must begin with "sync ", so a failure in
    // some other step does not pass for the flush error.
    if (st.ok() || st.error().text().rfind("sync ", 0) != 0 || Read(target_) != "old") ::_exit(5);
    Result<AtomicFile> scratch = AtomicFile::Create(target_, 0644);
    if (!scratch.ok() || !scratch->Write("scratch").ok()) ::_exit(4);
    if (!scratch->Commit(AtomicFile::Flush::None).ok()) ::_exit(6);
    // The same within an open directory.
    const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) ::_exit(4);
    st = WriteFileAtomicAt(dir, dir_.string(), "target", "durable", 0644);
    if (st.ok() || st.error().text().rfind("sync ", 0) != 0 || Read(target_) != "scratch") ::_exit(7);
    if (!WriteFileAtomicAt(dir, dir_.string(), "target", "scratch at", 0644, AtomicFile::Flush::None).ok()) ::_exit(8);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "no seccomp filter could be set";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "5, 7: a durable write did not report the flush; 6, 8: a scratch one did";
  EXPECT_EQ(Read(target_), "scratch at");
  // The child left through _exit without running the destructors of its files, so a commit that
  // failed must itself have removed its temporary.
  EXPECT_TRUE(Others().empty());
}

TEST_F(AtomicFileTest, UncommittedFileIsRemovedAndTargetKept) {
  ASSERT_TRUE(WriteFileAtomic(target_, "old", 0600).ok());
  {
    Result<AtomicFile> file = AtomicFile::Create(target_, 0600);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->Write("half of the new").ok());
    // Both objects are destroyed at the end of this block, and neither was committed. The one
    // moved to has to remove the temporary and leave the target alone.
    AtomicFile moved = std::move(*file);  // the moved-from object owns nothing
  }
  EXPECT_EQ(Read(target_), "old");
  EXPECT_TRUE(Others().empty());
}

TEST_F(AtomicFileTest, MissingDirectoryIsReportedWithPathAndReason) {
  const std::string path = (dir_ / "no-such-dir" / "file").string();
  Status s = WriteFileAtomic(path, "x", 0600);
  ASSERT_FALSE(s.ok());
  const std::string& text = s.error().text();
  // The temporary's name is a dot, the target's name, ".tmp-" and a varying suffix, so only the
  // part up to the suffix can be compared.
  EXPECT_EQ(text.rfind("open " + (dir_ / "no-such-dir").string() + "/.file.tmp-", 0), 0u) << text;
  EXPECT_NE(text.find(std::string(": ") + std::strerror(ENOENT)), std::string::npos) << text;
  EXPECT_FALSE(WriteFileAtomic("", "x", 0600).ok());
}

TEST_F(AtomicFileTest, FileNameWithoutDirectoryLandsInTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  Status s = WriteFileAtomic("target", "here", 0600);
  // The working directory belongs to the process. It is put back before the assertion, since a
  // failing ASSERT returns at once and would leave later tests in the temporary directory.
  fs::current_path(before);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(Read(target_), "here");
}

TEST_F(AtomicFileTest, OnlyOldTemporariesOfTheSameTargetCountAsStale) {
  const auto make = [&](const std::string& name, bool old) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << "sealed leftovers";
    if (old) {
      // Access and modification time are both set an hour back, well past the ten minutes given to
      // RemoveStaleTemporaries.
      timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  };
  make(".target.tmp-abc123", true);   // stale: removed
  make(".target.tmp-def456", false);  // a live writer's
  // The suffix here has eight characters where a temporary's has six, so the name does not match
  // however old the file is.
  make(".target.tmp-toolong1", true);
  make(".other.tmp-abc123", true);
  make("target.tmp-abc123", true);
  fs::create_directory(dir_ / ".target.tmp-dir123");

  EXPECT_EQ(RemoveStaleTemporaries(target_, std::chrono::minutes(10)), 1u);
  std::vector<std::string> left = Others();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".other.tmp-abc123", ".target.tmp-def456", ".target.tmp-dir123",
                                            ".target.tmp-toolong1", "target.tmp-abc123"}));
}

}  // namespace
}  // namespace pellora::atomicfile
