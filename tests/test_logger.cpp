// The process logger as a program sees it: header, entry lines, threshold,
// one logger per process, concurrent writers, and the log path that must not
// be trusted. Each case logs in a forked child, which starts with no logger.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <thread>
#include <vector>

#include "internal/logger/logger.h"
#include "test_logger_support.h"

namespace {

using logger_test::ReadFile;
using logger_test::RunInChild;
using logger_test::SplitLines;
using logger_test::TempDir;

// Has no capture group of its own, so it can be spliced into a larger pattern without shifting the
// numbers of the captures after it.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d)";

// A header holds two of these lines, one above its fields and one below, so a count of 2 in a log
// means exactly one header was written.
std::string Rule() { return std::string(134, '='); }

// May be called in the parent: the forked child runs the same executable, so the path the child
// logs is equal to this one.
std::string ThisExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Each message names its own line, which must also be the caller's.
std::string AtLine(int line) { return "at line " + std::to_string(line); }

// Each __LINE__ must stay on the same source line as its logger call, because the test compares
// the number in the message with the one the logger reports for the caller.
void LogOneOfEach() {
  pellora::logger::Debug("debug text that must stay out");
  pellora::logger::Info(AtLine(__LINE__));
  pellora::logger::Warn(AtLine(__LINE__));
  pellora::logger::Error(AtLine(__LINE__) + "\nsecond line\tafter a tab");
}

// The umask is fixed at 022 in the child so that the expected modes do not depend on who runs the
// test: 0777 less 022 gives 0755 for the new directory. The directory is two levels deep and
// neither level exists beforehand.
TEST(LogHeader, ValuesStartInColumnThirtyWithThisProcessesIdAndPath) {
  TempDir dir;
  auto run = RunInChild([&] {
    ::umask(022);
    (void)pellora::logger::SetLogDir(dir / "Logs/deeper", "support.log", "0.0.0.3");
    LogOneOfEach();
  });
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(logger_test::ModeOf(dir / "Logs/deeper"), 0755u);
  EXPECT_EQ(logger_test::ModeOf(dir / "Logs/deeper/support.log"), 0644u);

  std::vector<std::string> lines = SplitLines(ReadFile(dir / "Logs/deeper/support.log"));
  // A header is 11 lines: an entry prefix with an empty message, a rule, seven fields, a rule and
  // a blank line. The assertion also makes the indexing up to lines[10] valid.
  ASSERT_GE(lines.size(), 11u);
  const std::string pid = std::to_string(run.pid);
  EXPECT_TRUE(RE2::FullMatch(lines[0], pid + " " + kTime + "\tINFO\t")) << lines[0];
  EXPECT_EQ(lines[1], Rule());
  // The values are regular expressions, not plain text, which is why the version escapes its dots
  // and the executable path goes through QuoteMeta. The order here is the order the fields must
  // have in the file.
  struct {
    const char* label;
    std::string valuePattern;
  } fields[] = {
      {"Timestamp:", kTime},
      {"Product Name:", "Pellora"},
      {"Version:", R"(0\.0\.0\.3)"},
      {"Process Path:", RE2::QuoteMeta(ThisExecutable())},
      {"Process ID:", pid},
      {"Build Timestamp:", R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"},
      {"OS Details:", "linux"},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const std::string& line = lines[2 + i];
    // The expected first 29 characters are 12 spaces, the label and padding. "Version:" takes 12 +
    // 8 = 20 and gets 9 more spaces; "Build Timestamp:" takes 12 + 16 = 28 and gets one, so it is
    // the longest label that still leaves a gap.
    std::string label = std::string(12, ' ') + fields[i].label;
    label.resize(29, ' ');
    EXPECT_EQ(line.substr(0, 29), label) << line;
    EXPECT_NE(line[29], ' ') << "value must start in column 30: " << line;
    EXPECT_TRUE(RE2::FullMatch(line.substr(29), fields[i].valuePattern)) << line;
  }
  EXPECT_EQ(lines[9], Rule());
  EXPECT_EQ(lines[10], "");

  // Then the entries: DEBUG left out, the caller as dir/file:line, the
  // message as given, line breaks and tabs included.
  ASSERT_EQ(lines.size(), 15u);
  // INFO, WARN and ERROR begin at lines[11], [12] and [13], and the line break inside the ERROR
  // message makes lines[14]: 11 + 4 = 15. A DEBUG entry that got through would break that count.
  const char* levels[] = {"INFO", "WARN", "ERROR"};
  for (int i = 0; i < 3; ++i) {
    std::string where, said;
    ASSERT_TRUE(RE2::FullMatch(lines[11 + i],
                               pid + " " + kTime + "\t" + levels[i] + R"(\ttests/test_logger\.cpp:(\d+)\tat line (\d+))",
                               &where, &said))
        << lines[11 + i];
    // `where` is the source line the logger found for its caller and `said` is the one the message
    // gives. Comparing the two lets the calls move within the file without any number here being
    // changed.
    EXPECT_EQ(where, said);
  }
  EXPECT_EQ(lines[14], "second line\tafter a tab");
}

struct ZoneCase {
  const char* what;
  const char* tz;
  const char* offset;
  long offsetSeconds;
};
// gtest prints a parameter with this operator, so a failing case shows its name and not the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ZoneCase& c) { return out << c.what; }

class EntryTime : public ::testing::TestWithParam<ZoneCase> {};

// Cuts to whole milliseconds and never rounds up: 1999999 ns counts as 1 ms. Rounding up could put
// a message's clock after the stamp of its own entry and fail the lower bound in EntryTime.
long long UnixMillis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The zone is set only in the child, before the logger starts, so the parent keeps its own. The
// parent turns each printed stamp back into Unix milliseconds and checks it against the clock
// values carried in the messages.
TEST_P(EntryTime, IsLocalTimeWithMillisecondsAndTheUtcOffset) {
  TempDir dir;
  constexpr int kEntries = 20000;
  auto run = RunInChild([&] {
    ::setenv("TZ", GetParam().tz, 1);
    ::tzset();
    (void)pellora::logger::SetLogDir(dir.path(), "t.log", "1");
    // Each message is the clock just before its call, and the last one the
    // clock after all calls; long enough to cross many milliseconds.
    for (int i = 0; i < kEntries; ++i) pellora::logger::Info(std::to_string(UnixMillis()));
    pellora::logger::Info(std::to_string(UnixMillis()));
  });
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> lines = SplitLines(ReadFile(dir / "t.log"));
  // 11 header lines, 20000 entries and the closing one make 20012.
  ASSERT_EQ(lines.size(), 11u + kEntries + 1);
  const RE2 entry(R"(\d+ (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) ([+-]\d\d:\d\d)\tINFO\t\S+\t(\d+))");
  std::vector<long long> stamps, befores;
  for (std::size_t i = 11; i < lines.size(); ++i) {
    // One slot more than the nine groups, so that m[n] is group n; m[0] stays unused.
    std::string m[10];
    ASSERT_TRUE(RE2::FullMatch(lines[i], entry, &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9]))
        << lines[i];
    ASSERT_EQ(m[8], GetParam().offset);
    tm local{};
    local.tm_year = std::stoi(m[1]) - 1900;
    local.tm_mon = std::stoi(m[2]) - 1;
    local.tm_mday = std::stoi(m[3]);
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as if they were UTC and ignores the process's zone, so the offset
    // has to be taken off afterwards. For 1970-01-01 05:30:00.250 +05:30 it gives 19800, and
    // (19800 - 19800) * 1000 + 250 = 250 ms.
    stamps.push_back((static_cast<long long>(timegm(&local)) - GetParam().offsetSeconds) * 1000 + std::stoi(m[7]));
    befores.push_back(std::stoll(m[9]));
  }
  // Entry i was stamped after its own message was taken and before the next.
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_GE(stamps[i], befores[i]) << lines[11 + i];
    // Index i + 1 is valid for the last entry too, because the closing message gives `befores` one
    // element more than kEntries.
    ASSERT_LE(stamps[i], befores[i + 1]) << lines[11 + i];
  }
  // If the clock never moved on during the run, the bounds above would also hold for a stamp that
  // stays the same in every entry.
  EXPECT_GT(befores[kEntries], befores[0]) << "the entries should span more than one millisecond";
}

// The `what` strings become part of the test names, so they must be unique within the suite and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Zones, EntryTime,
                         ::testing::Values(ZoneCase{"halfHourEast", "XST-5:30", "+05:30", 19800},
                                           ZoneCase{"west", "YST7", "-07:00", -25200},
                                           ZoneCase{"utc", "UTC0", "+00:00", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

// The second call repeats the first, and the third changes directory, file name, version and mode.
// Neither may add a header, move the output or even create directory b.
TEST(ProcessLogger, LaterSetLogDirCallsChangeNothing) {
  TempDir dir;
  auto run = RunInChild([&] {
    (void)pellora::logger::SetLogDir(dir / "a", "support.log", "1.0");
    pellora::logger::Info("first");
    (void)pellora::logger::SetLogDir(dir / "a", "support.log", "1.0");
    (void)pellora::logger::SetLogDir(dir / "b", "other.log", "2.0", pellora::logger::kPrivateLogFileMode);
    pellora::logger::Info("second");
  });
  ASSERT_EQ(run.exitCode, 0);
  std::string text = ReadFile(dir / "a/support.log");
  std::vector<std::string> lines = SplitLines(text);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Rule()), 2);
  // The tab before and the line break after pin the whole message, so a longer text that merely
  // contains the word would not match.
  EXPECT_NE(text.find("\tfirst\n"), std::string::npos);
  EXPECT_NE(text.find("\tsecond\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

// The child reads the file itself right after each call. Reading it only from the parent would
// also pass if entries were held back and written when the child exits.
TEST(ProcessLogger, EachEntryIsInTheFileWhenTheCallReturns) {
  TempDir dir;
  auto run = RunInChild([&] {
    (void)pellora::logger::SetLogDir(dir.path(), "t.log", "1");
    for (int i = 0; i < 3; ++i) {
      const std::string message = "entry " + std::to_string(i);
      pellora::logger::Warn(message);
      bool there = ReadFile(dir / "t.log").find("\t" + message + "\n") != std::string::npos;
      std::string report = message + (there ? " there\n" : " missing\n");
      (void)!::write(STDERR_FILENO, report.data(), report.size());
    }
  });
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "entry 0 there\nentry 1 there\nentry 2 there\n");
}

// Each thread asks for a file name of its own, so a second logger would show up as a second file.
// Whichever call wins, all eight messages must land in its file under one header: 11 + 8 = 19
// lines.
TEST(ProcessLogger, ConcurrentFirstCallsMakeOneLogger) {
  TempDir dir;
  constexpr int kThreads = 8;
  auto run = RunInChild([&] {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until all threads have started, so that their first calls come as close together
        // as possible. Without it an early thread could be done before the last one exists.
        while (ready.load() < kThreads) {
        }
        (void)pellora::logger::SetLogDir(dir.path(), "t" + std::to_string(t) + ".log", "1");
        pellora::logger::Info("thread " + std::to_string(t));
      });
    }
    for (auto& th : threads) th.join();
  });
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().string());
  // The winning thread, and so the file name, differs from run to run; the file is found by
  // listing the directory, and there must be one before files[0] is read.
  ASSERT_EQ(files.size(), 1u);
  std::string text = ReadFile(files[0]);
  std::vector<std::string> lines = SplitLines(text);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Rule()), 2);
  EXPECT_EQ(lines.size(), 11u + kThreads);
  for (int t = 0; t < kThreads; ++t) EXPECT_NE(text.find("\tthread " + std::to_string(t) + "\n"), std::string::npos);
}

TEST(ProcessLogger, ConcurrentWritersNeverInterleaveAcrossRotations) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kEntries = 30000;
  // The padding makes rotation certain: 4 * 30000 * 150 is 18000000 bytes, more than one file of
  // 10485760 can hold. Its fixed length also exposes an entry that was cut or mixed with another.
  const std::string padding(150, 'p');
  auto run = RunInChild([&] {
    (void)pellora::logger::SetLogDir(dir.path(), "c.log", "1");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEntries; ++i) {
          pellora::logger::Info("w" + std::to_string(t) + " " + std::to_string(i) + " " + padding);
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "");

  // Oldest rotated file first, the current one last: each writer's entries
  // must appear whole, once each, in the order it wrote them.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename() != "c.log") files.push_back(e.path().string());
  }
  // Sorting by name must give the order of age. If rotated names sorted otherwise, the sequence
  // numbers checked below would run backwards at a file boundary.
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 1u);  // about 20 MB went through a 10 MiB file
  files.push_back(dir / "c.log");
  const RE2 entry(std::to_string(run.pid) + " " + kTime + R"(\tINFO\ttests/test_logger\.cpp:\d+\tw(\d) (\d+) p{150})");
  // next[t] is the number expected from writer t, carried across files. One comparison thus
  // catches a lost, repeated or reordered entry.
  int next[kThreads] = {};
  int headerLines = 0;
  for (const std::string& f : files) {
    EXPECT_LE(std::filesystem::file_size(f), 10485760u);
    std::string text = ReadFile(f);
    // A file that ends in a line break shows that rotation happened between entries and not inside
    // one.
    ASSERT_EQ(text.back(), '\n');
    for (const std::string& line : SplitLines(text)) {
      std::string m[3];
      if (!RE2::FullMatch(line, entry, &m[1], &m[2])) {
        ++headerLines;
        // Lines that are not whole entries may only be those of a single header, 11 over all files
        // together. So rotation must not write a new header, and fragments of a broken entry would
        // push the count past the limit.
        ASSERT_LE(headerLines, 11) << line;
        continue;
      }
      int t = std::stoi(m[1]);
      ASSERT_EQ(std::stoi(m[2]), next[t]) << line;
      ++next[t];
    }
  }
  // The loop above cannot notice entries missing from a writer's tail; only the final count shows
  // that all 30000 arrived.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEntries);
}

// A regular file stands where a parent directory is needed, so mkdir fails. The child prints the
// returned status itself; the only other line allowed is the warning, so in this case standard
// error gets neither a header nor the DEBUG text.
TEST(ProcessLogger, WithoutALogDirectoryEntriesGoToStandardError) {
  TempDir dir;
  logger_test::WriteFile(dir / "file", "x");
  auto run = RunInChild([&] {
    pellora::Status made = pellora::logger::SetLogDir(dir / "file/Logs", "support.log", "1");
    std::string text = "status: " + made.text() + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    pellora::logger::Debug("not even here");
    pellora::logger::Warn("still seen");
  });
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> lines = SplitLines(run.standardError);
  ASSERT_EQ(lines.size(), 2u) << run.standardError;
  EXPECT_EQ(lines[0], "status: failed to create log directory: mkdir " + (dir / "file") + ": Not a directory");
  EXPECT_TRUE(
      RE2::FullMatch(lines[1], std::to_string(run.pid) + " " + kTime + R"(\tWARN\ttests/test_logger\.cpp:\d+\tstill seen)"))
      << lines[1];
}

TEST(ProcessLogger, AnOverLongEntryIsReportedAndLost) {
  TempDir dir;
  auto run = RunInChild([&] {
    (void)pellora::logger::SetLogDir(dir.path(), "t.log", "1");
    // The message alone is exactly the maximum file size, so the prefix in front of it takes the
    // entry over the limit, and no rotation could make room for it.
    pellora::logger::Info(std::string(10485760, 'x'));
    pellora::logger::Info("after");
  });
  ASSERT_EQ(run.exitCode, 0);
  // The dot does not match a line break in RE2, so a full match means one report and nothing else:
  // the entry that follows must not be reported as lost. Only the first 300 characters are shown
  // on failure, in case the huge message itself ended up there.
  EXPECT_TRUE(RE2::FullMatch(run.standardError,
                             R"(logger: lost a log entry for .*/t\.log: write length \d+ exceeds maximum file size 10485760\n)"))
      << run.standardError.substr(0, 300);
  std::string text = ReadFile(dir / "t.log");
  // No part of the long message may be in the file, and the next entry must still be written
  // there.
  EXPECT_EQ(text.find("xxx"), std::string::npos);
  EXPECT_NE(text.find("\tafter\n"), std::string::npos);
}

// `expected` is `asked` with the bits of `umask` removed. Both are octal, as mode_t values usually
// are.
struct ModeCase {
  const char* what;
  mode_t asked;
  mode_t umask;
  mode_t expected;
};
std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.what; }

class LogFileMode : public ::testing::TestWithParam<ModeCase> {};

// Nothing is logged here, so the file must already exist once SetLogDir returns. The umask is set
// before that call because it takes effect when the file is created.
TEST_P(LogFileMode, ANewFileGetsTheAskedBitsLessTheUmask) {
  TempDir dir;
  auto run = RunInChild([&] {
    ::umask(GetParam().umask);
    (void)pellora::logger::SetLogDir(dir.path(), "installer.log", "1", GetParam().asked);
  });
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(logger_test::ModeOf(dir / "installer.log"), GetParam().expected);
}

// The case with umask 0 shows that 0600 comes from the mode asked for; with 022 alone, that would
// not prove that no other bits were requested.
INSTANTIATE_TEST_SUITE_P(Modes, LogFileMode,
                         ::testing::Values(ModeCase{"shared", pellora::logger::kDefaultLogFileMode, 022, 0644},
                                           ModeCase{"private", pellora::logger::kPrivateLogFileMode, 022, 0600},
                                           ModeCase{"privateWithoutUmask", pellora::logger::kPrivateLogFileMode, 0, 0600}),
                         [](const auto& info) { return std::string(info.param.what); });

// Something planted at the log path by someone else; `plant` makes it and
// returns what the refusal says.
struct PlantCase {
  const char* what;
  bool needsRoot;
  // Runs in the parent before the child is forked, when dir / "target" already exists. The text it
  // returns is put after the path in the expected message, so it must match word for word.
  std::function<std::string(const TempDir&, const std::string& path)> plant;
};
std::ostream& operator<<(std::ostream& out, const PlantCase& c) { return out << c.what; }

class PlantedLogPath : public ::testing::TestWithParam<PlantCase> {};

// The file "target" stands for data that must survive whichever way the log path leads to it.
// Logging has to go on all the same, with both the header and the entry on standard error.
TEST_P(PlantedLogPath, IsNotWrittenAndTheLogGoesToStandardError) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  TempDir dir;
  const std::string path = dir / "installer.log";
  logger_test::WriteFile(dir / "target", "precious\n");
  const std::string reason = GetParam().plant(dir, path);
  struct stat planted {};
  // lstat looks at the path itself and does not follow a link, so S_ISREG is true only for the
  // hard link and the other user's file. The text is read just for those, since opening a fifo to
  // read can wait for a writer.
  ASSERT_EQ(::lstat(path.c_str(), &planted), 0);
  const std::string plantedText = S_ISREG(planted.st_mode) ? ReadFile(path) : "";
  auto run = RunInChild([&] {
    (void)pellora::logger::SetLogDir(dir.path(), "installer.log", "1", pellora::logger::kPrivateLogFileMode);
    pellora::logger::Info("installer line");
  });
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "target"), "precious\n");
  if (S_ISREG(planted.st_mode)) {
    EXPECT_EQ(ReadFile(path), plantedText);
  }
  // Opening a dangling link for creation would make the file it points to, so its absence shows
  // that the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(dir / "dangling"));
  std::vector<std::string> lines = SplitLines(run.standardError);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "logger: refusing to write the log file: " + path + " " + reason +
                          "; logging to standard error only");
  EXPECT_NE(run.standardError.find(std::string(134, '=')), std::string::npos);
  EXPECT_NE(run.standardError.find("\tinstaller line\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedLogPath,
    ::testing::Values(
        PlantCase{"symlinkToAFile", false,
                  [](const TempDir& dir, const std::string& path) {
                    std::filesystem::create_symlink(dir / "target", path);
                    return std::string("is a symbolic link");
                  }},
        PlantCase{"danglingSymlink", false,
                  [](const TempDir& dir, const std::string& path) {
                    std::filesystem::create_symlink(dir / "dangling", path);
                    return std::string("is a symbolic link");
                  }},
        PlantCase{"fifo", false,
                  [](const TempDir&, const std::string& path) {
                    ::mkfifo(path.c_str(), 0666);
                    // Opening a fifo for writing normally waits for a reader, and none ever comes
                    // here, so the refusal also has to happen without such a wait.
                    return std::string("is not a regular file");
                  }},
        PlantCase{"hardLink", false,
                  [](const TempDir& dir, const std::string& path) {
                    // Both names now belong to one inode with a link count of 2. The path looks
                    // like an ordinary file, yet writing to it would change "target".
                    std::filesystem::create_hard_link(dir / "target", path);
                    return std::string("has other hard links");
                  }},
        PlantCase{"fileOfAnotherUser", true,
                  [](const TempDir&, const std::string& path) {
                    logger_test::WriteFile(path, "theirs\n");
                    (void)!::chown(path.c_str(), 65534, 65534);
                    // The case runs only with an effective uid of 0, so the text ends in "(uid
                    // 0)".
                    return "is owned by uid 65534, not by the current user (uid " + std::to_string(::geteuid()) + ")";
                  }}),
    [](const auto& info) { return std::string(info.param.what); });

// A symbolic link put where the log directory belongs (the home's Logs):
// nothing is written where it points, and the refusal says why.
TEST(PlantedLogDirectory, IsNotFollowedByTheProcessLogNorByPlainLogFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  logger_test::WriteFile(dir / "elsewhere/support.log", "precious\n");
  // The link leads to a real directory that could be written, so only a check of the link itself
  // can keep the logger out.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "Logs");

  auto run = RunInChild([&] {
    (void)pellora::logger::SetLogDir(dir / "Logs", "support.log", "1");
    pellora::logger::Info("launcher line");
  });
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> lines = SplitLines(run.standardError);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "logger: refusing to write the log file: " + (dir / "Logs") +
                          " is a symbolic link; logging to standard error only");
  EXPECT_NE(run.standardError.find("\tlauncher line\n"), std::string::npos);

  // Called directly in the test process, unlike SetLogDir above. The reason given is the same, but
  // it comes back in the error instead of going to standard error.
  pellora::Result<int> dump = pellora::logger::NewLogger(dir / "Logs", "rds_crash.dmp");
  ASSERT_FALSE(dump.ok());
  EXPECT_EQ(dump.error().text(), "failed to open log file: " + (dir / "Logs") + " is a symbolic link");

  EXPECT_EQ(ReadFile(dir / "elsewhere/support.log"), "precious\n");
  // One entry means that support.log is still alone there: neither call made a file behind the
  // link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "elsewhere"), {}), 1);
}

TEST(NewLogger, AppendsToAPlainFileInANewDirectory) {
  TempDir dir;
  const std::string logDir = dir / "Logs/sub";
  // The umask is changed in the test process itself here, so the old one is kept and put back for
  // the tests that follow.
  mode_t old = ::umask(022);
  pellora::Result<int> first = pellora::logger::NewLogger(logDir, "rds_crash.dmp");
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ(::write(*first, "one\n", 4), 4);
  ::close(*first);
  // The second open finds the file already there and must neither empty it nor add a header, since
  // the content has to be exactly the two writes. The caller owns each descriptor and closes it.
  pellora::Result<int> second = pellora::logger::NewLogger(logDir, "rds_crash.dmp");
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(::write(*second, "two\n", 4), 4);
  ::close(*second);
  ::umask(old);
  EXPECT_EQ(ReadFile(logDir + "/rds_crash.dmp"), "one\ntwo\n");
  EXPECT_EQ(logger_test::ModeOf(logDir + "/rds_crash.dmp"), 0644u);
  EXPECT_EQ(logger_test::ModeOf(logDir), 0755u);
}

// Covers the two stages separately: the directory that cannot be made, then a link at the file's
// own path in a directory that is fine. The prefix of the error tells which stage failed.
TEST(NewLogger, FailuresSayWhatFailed) {
  TempDir dir;
  logger_test::WriteFile(dir / "file", "x");
  pellora::Result<int> noDir = pellora::logger::NewLogger(dir / "file/Logs", "rds_crash.dmp");
  ASSERT_FALSE(noDir.ok());
  EXPECT_EQ(noDir.error().text(), "failed to create log directory: mkdir " + (dir / "file") + ": Not a directory");

  std::filesystem::create_symlink(dir / "file", dir / "rds_crash.dmp");
  pellora::Result<int> link = pellora::logger::NewLogger(dir.path(), "rds_crash.dmp");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text(), "failed to open log file: " + (dir / "rds_crash.dmp") + " is a symbolic link");
  EXPECT_EQ(ReadFile(dir / "file"), "x");
}

}  // namespace
