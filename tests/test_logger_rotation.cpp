// The size-rotated log file: when it rotates, what the rotated files are
// called and how many are kept.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "internal/logger/backup_name.h"
#include "internal/logger/rotating_file.h"
#include "test_logger_support.h"

namespace {

using pellora::logger::RotatingFile;
using pellora::logger::RotatingFileOptions;
using logger_test::ReadFile;
using logger_test::TempDir;

// Drives RotatingFile through real files in a temporary directory: the rotation tests write
// entries whose byte lengths are counted against kLimit, then read the directory back to see what
// was rotated and what the live file holds. Options sets nothing but the path, so the size limit
// and the number of kept files are the defaults of RotatingFileOptions, and kLimit has to equal
// that default. Backups picks out rotated files with the product's own BackupTime, which
// RotatedNameTime checks separately against fixed names.
constexpr std::int64_t kLimit = 10485760;

// The length includes the newline, so Entry(100) is 99 fill characters and a line end and adds
// exactly 100 bytes to a file. It must be at least 1, because length - 1 is unsigned and wraps at
// 0.
std::string Entry(std::size_t length, char fill = 'x') {
  std::string e(length - 1, fill);
  e += '\n';
  return e;
}

RotatingFileOptions Options(const std::string& path) {
  RotatingFileOptions o;
  o.path = path;
  return o;
}

// A failed lookup gives -1, which no real file can have, so a missing file is not mistaken for an
// empty one.
std::int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// Rotated files of `stem`/`ext` in dir, oldest first (the names order by time).
std::vector<std::string> Backups(const std::string& dir, const std::string& stem, const std::string& ext) {
  pellora::logger::LogName name{dir, stem, ext};
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string file = e.path().filename().string();
    if (pellora::logger::BackupTime(name, file)) found.push_back(file);
  }
  // directory_iterator gives no particular order, and callers index the result by age.
  std::sort(found.begin(), found.end());
  return found;
}

std::int64_t UnixMillis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// entry is a whole entry's length in bytes, newline included. what also becomes the test's name,
// so it may hold only letters, digits and underscores.
struct LimitCase {
  const char* what;
  std::size_t entry;
  bool rotates;
};
std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.what; }

class RotationAtTheLimit : public ::testing::TestWithParam<LimitCase> {};

// The open file holds 60 bytes less than the limit.
TEST_P(RotationAtTheLimit, AnEntryThatWouldPassTheLimitGoesIntoAFreshFile) {
  TempDir dir;
  const std::string path = dir / "support.log";
  RotatingFile file(Options(path));
  ASSERT_TRUE(file.Write(Entry(kLimit - 60, 'a')).ok());
  ASSERT_TRUE(file.Write(Entry(GetParam().entry, 'b')).ok());

  std::vector<std::string> backups = Backups(dir.path(), "support", ".log");
  if (GetParam().rotates) {
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(SizeOf(dir / backups[0]), kLimit - 60);
    EXPECT_EQ(ReadFile(path), Entry(GetParam().entry, 'b'));
  } else {
    EXPECT_TRUE(backups.empty());
    EXPECT_EQ(SizeOf(path), kLimit - 60 + static_cast<std::int64_t>(GetParam().entry));
  }
}

// The file holds 10485760 - 60 = 10485700 bytes: 100 more would make 10485800 and force a
// rotation, while 60 more make exactly 10485760, which is still allowed.
INSTANTIATE_TEST_SUITE_P(Entries, RotationAtTheLimit,
                         ::testing::Values(LimitCase{"hundred", 100, true}, LimitCase{"sixty", 60, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// An existing file is appended to only while it stays below the limit; one
// that the first entry would fill up is rotated before that entry.
class OpeningAnExistingFile : public ::testing::TestWithParam<LimitCase> {};

TEST_P(OpeningAnExistingFile, RotatesFirstWhenTheEntryWouldReachTheLimit) {
  TempDir dir;
  const std::string path = dir / "support.log";
  // Written before the RotatingFile exists, so the size it counts from has to come from the file
  // on disk.
  logger_test::WriteFile(path, Entry(kLimit - 60, 'a'));
  RotatingFile file(Options(path));
  ASSERT_TRUE(file.Write(Entry(GetParam().entry, 'b')).ok());
  EXPECT_EQ(Backups(dir.path(), "support", ".log").size(), GetParam().rotates ? 1u : 0u);
  EXPECT_EQ(SizeOf(path), GetParam().rotates ? static_cast<std::int64_t>(GetParam().entry)
                                             : kLimit - 60 + static_cast<std::int64_t>(GetParam().entry));
}

// The bound is one byte stricter than for a file already being written: 10485700 + 60 reaches
// 10485760 and rotates here, though RotationAtTheLimit lets the same sum stay. With 59 the file
// ends at 10485759 and is kept.
INSTANTIATE_TEST_SUITE_P(Entries, OpeningAnExistingFile,
                         ::testing::Values(LimitCase{"reaching", 60, true}, LimitCase{"below", 59, false}),
                         [](const auto& info) { return std::string(info.param.what); });

struct NameCase {
  const char* what;
  const char* fileName;
  const char* stem;
  const char* ext;
};
std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.what; }

class RotatedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RotatedName, IsStemUtcTimeAndExtensionAndTheNewFileKeepsTheOldBits) {
  TempDir dir;
  const std::string path = dir / GetParam().fileName;
  logger_test::WriteFile(path, "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // bits the umask below would take away
  // A file newly created with 0666 would come out as 0644 under this mask, so finding 0666 at the
  // end shows that the old bits were carried over. The mask belongs to the whole process and is
  // put back after the rotation.
  const mode_t umask = ::umask(022);
  const std::int64_t before = UnixMillis();
  {
    RotatingFile file(Options(path));
    ASSERT_TRUE(file.Write(Entry(kLimit, 'n')).ok());  // cannot join the old file
  }
  const std::int64_t after = UnixMillis();
  ::umask(umask);

  std::vector<std::string> backups = Backups(dir.path(), GetParam().stem, GetParam().ext);
  ASSERT_EQ(backups.size(), 1u);
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3})";
  EXPECT_TRUE(RE2::FullMatch(backups[0], RE2::QuoteMeta(GetParam().stem) + "-" + time + RE2::QuoteMeta(GetParam().ext)))
      << backups[0];
  // The time in the name is UTC and lies within the rotation.
  pellora::logger::LogName name = pellora::logger::SplitLogPath(path);
  // Both paths share directory, stem and extension and differ only in a fixed-width time, so
  // comparing them as text compares the times.
  EXPECT_GE(dir / backups[0], pellora::logger::BackupPath(name, before));
  EXPECT_LE(dir / backups[0], pellora::logger::BackupPath(name, after));
  EXPECT_EQ(ReadFile(dir / backups[0]), "old\n");
  EXPECT_EQ(logger_test::ModeOf(path), 0666u);
}

INSTANTIATE_TEST_SUITE_P(Names, RotatedName,
                         ::testing::Values(NameCase{"extension", "support.log", "support", ".log"},
                                           NameCase{"twoDots", "upgrader.tar.log", "upgrader.tar", ".log"},
                                           NameCase{"noExtension", "support", "support", ""}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(RotatedNameTime, OnlyRealTimesInThisLogsPatternCount) {
  pellora::logger::LogName name{"/d", "support", ".log"};
  struct {
    const char* file;
    bool counts;
  } cases[] = {
      {"support-2026-07-14T08-15-02.123.log", true},
      {"support-2024-02-29T23-59-59.999.log", true},   // leap day
      {"support-2023-02-29T00-00-00.000.log", false},  // no such day
      {"support-2026-13-01T00-00-00.000.log", false},
      {"support-2026-07-14T24-00-00.000.log", false},
      {"support-2026-07-14T08-15-02.log", false},       // no milliseconds
      {"support-2026-07-14T08-15-02.123.txt", false},   // another extension
      {"upgrader-2026-07-14T08-15-02.123.log", false},  // another log
      {"support.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pellora::logger::BackupTime(name, c.file).has_value(), c.counts) << c.file;
}

TEST(RotatedFiles, AfterAFourthRotationOnlyTheThreeNewestAreLeft) {
  TempDir dir;
  const std::string path = dir / "t.log";
  // An old rotated file from an earlier run and files that are not this log's.
  logger_test::WriteFile(dir / "t-2000-01-01T00-00-00.000.log", "old\n");
  logger_test::WriteFile(dir / "t-notatime.log", "keep\n");
  logger_test::WriteFile(dir / "other-2000-01-01T00-00-00.000.log", "keep\n");

  RotatingFile file(Options(path));
  for (int i = 0; i < 5; ++i) {  // each entry fills a file: four rotations
    // An entry of exactly kLimit bytes leaves no room for the next: a, b, c and d are rotated and
    // e stays live. With the file from 2000 that makes five rotated files, two more than are kept.
    ASSERT_TRUE(file.Write(Entry(kLimit, static_cast<char>('a' + i))).ok());
  }
  std::vector<std::string> backups;
  // Waits at most 1000 times 10 ms, about ten seconds. Leaving the loop at three or fewer lets the
  // check after it also catch a clean-up that removed too many.
  for (int waited = 0; waited < 1000; ++waited) {  // the clean-up runs in the background
    backups = Backups(dir.path(), "t", ".log");
    if (backups.size() <= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(backups.size(), 3u);
  // The files of entries b, c and d: the first rotated file (a) and the old one went.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(dir / backups[i])[0], 'b' + i) << backups[i];
  EXPECT_EQ(ReadFile(path)[0], 'e');
  EXPECT_TRUE(std::filesystem::exists(dir / "t-notatime.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other-2000-01-01T00-00-00.000.log"));
}

TEST(RotatingFileLimit, AnEntryLongerThanTheLimitIsRefused) {
  TempDir dir;
  const std::string path = dir / "support.log";
  RotatingFile file(Options(path));
  pellora::Status tooLong = file.Write(Entry(kLimit + 1));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().text(), "write length 10485761 exceeds maximum file size 10485760");
  // The refusal comes before the file is created, and the same object still takes an entry of
  // exactly the limit afterwards.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(file.Write(Entry(kLimit)).ok());
  EXPECT_EQ(SizeOf(path), kLimit);
}

}  // namespace
