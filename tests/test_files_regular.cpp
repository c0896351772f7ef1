// Reading a file of the programs' own: a link at the name, a directory, a
// FIFO (without waiting for a writer) or a device is refused, and a read
// stops at its bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/files/regular_file.h"
#include "test_files.h"

namespace pellora::files {
namespace {

using test_files::TempDir;
using test_files::WriteFile;
using Kind = FileFailure::Kind;

TEST(RegularFile, OnlyARegularFileItselfIsReadUpToTheBound) {
  TempDir dir;
  WriteFile(dir / "file", "12345");
  WriteFile(dir / "empty", "");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "absent").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::mkdir((dir / "dir").c_str(), 0755);
  struct Case {
    std::string path;
    size_t bound;
    Kind kind;
    std::string text;
  } cases[] = {
      {dir / "file", 5, Kind::kNone, "12345"},
      {dir / "empty", 0, Kind::kNone, ""},
      {dir / "file", 4, Kind::kTooLarge, ""},
      {dir / "link", 100, Kind::kLink, ""},
      {dir / "dangling", 100, Kind::kLink, ""},
      {dir / "fifo", 100, Kind::kNotRegular, ""},  // returns at once: nobody writes
      {dir / "dir", 100, Kind::kNotRegular, ""},
      {"/dev/zero", 100, Kind::kNotRegular, ""},
      {dir / "absent", 100, Kind::kSystem, ""},
  };
  for (const Case& c : cases) {
    FileText read = ReadRegularFile(c.path, c.bound);
    EXPECT_EQ(read.failure.kind, c.kind) << c.path;
    EXPECT_EQ(read.text.has_value(), c.kind == Kind::kNone) << c.path;
    if (read.text) {
      EXPECT_EQ(*read.text, c.text) << c.path;
    }
  }
  FileText absent = ReadRegularFile(dir / "absent", 100);
  EXPECT_STREQ(absent.failure.operation, "open");
  EXPECT_EQ(absent.failure.err, ENOENT);
}

TEST(RegularFile, TheOpenedDescriptorIsReadOnlyAndClosedOnExec) {
  TempDir dir;
  WriteFile(dir / "file", "abc");
  OpenedFile opened = OpenRegularFile(dir / "file");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.size, 3);
  EXPECT_EQ(::fcntl(opened.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::fcntl(opened.fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_FALSE(OpenRegularFile(dir / "dir").ok());
}

}  // namespace
}  // namespace pellora::files
