// The launcher package's properties file: where the version is found and
// where it is not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "Upgrader/properties_file.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::TempDir;
using upgrader_test::WriteFile;

// A null version and an empty one mean different things: null expects an error, while "" expects
// success with an empty string.
struct Case {
  const char* what;
  std::string text;
  const char* version;  // nullptr: not found
};

TEST(UpgraderPropertiesFile, FindsTheVersionByTheFileRules) {
  const Case cases[] = {
      {"plain section", "[version]\nPELLORA_VERSION=1.2.3\n", "1.2.3"},
      {"version before the section only", "PELLORA_VERSION=9.9\n[version]\nOTHER=1\n", nullptr},
      {"first version after the section wins", "PELLORA_VERSION=9.9\n[version]\nPELLORA_VERSION=1.0\nPELLORA_VERSION=2.0\n", "1.0"},
      {"later bracket lines do not close the section", "[version]\n[other]\nPELLORA_VERSION=3.1\n", "3.1"},
      {"comments and blank lines skipped", "// top\n[version]\n\n// PELLORA_VERSION=0\n   \nPELLORA_VERSION=4\n", "4"},
      {"indented lines trimmed", "   [version]  \n\t PELLORA_VERSION=5.0.1 \t\n", "5.0.1"},
      {"every C white space trimmed", "\v[version]\f\nPELLORA_VERSION=5.0.2\v\n", "5.0.2"},
      {"carriage returns dropped", "[version]\r\nPELLORA_VERSION=6.0\r\n", "6.0"},
      {"value ends at the next equals sign", "[version]\nPELLORA_VERSION=1.2.0=x\n", "1.2.0"},
      {"empty value is a version", "[version]\nPELLORA_VERSION=\n", ""},
      {"blank after the equals sign belongs to the value", "[version]\nPELLORA_VERSION= 7\n", " 7"},
      {"no final line feed", "[version]\nPELLORA_VERSION=8", "8"},
      {"key is case sensitive", "[version]\npellora_version=1\n", nullptr},
      {"section name must stand alone", "[version] x\nPELLORA_VERSION=1\n", nullptr},
      {"empty file", "", nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "version", c.text);
    Result<std::string> v = getPelloraVersion(dir / "version");
    if (c.version == nullptr) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text(), "PELLORA_VERSION not found in properties file");
    } else {
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(*v, c.version);
    }
  }
}

TEST(UpgraderPropertiesFile, PrintsTheVersionFound) {
  TempDir dir;
  WriteFile(dir / "version", "[version]\nPELLORA_VERSION=1.2.0\n");
  // The function itself prints the line as a side effect of a successful read, so standard output
  // must be captured before the call and collected after it.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(getPelloraVersion(dir / "version").ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found Pellora version: 1.2.0\n");
}

TEST(UpgraderPropertiesFile, OverlongLineFailsTheRead) {
  TempDir dir;
  // A line just within the limit is read; one of 64 KiB is not, even when
  // the version stands before it.
  WriteFile(dir / "version", "[version]\n" + std::string(65535, 'a') + "\nPELLORA_VERSION=1\n");
  // The limit counts the characters without the line feed: 65535 pass and the version on the
  // following line is still found, while 65536, one more, fails the whole read.
  EXPECT_TRUE(getPelloraVersion(dir / "version").ok());

  WriteFile(dir / "version", "[version]\n" + std::string(65536, 'a') + "\nPELLORA_VERSION=1\n");
  Result<std::string> v = getPelloraVersion(dir / "version");
  ASSERT_FALSE(v.ok());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(v.error().text().rfind("error reading properties file: ", 0), 0u) << v.error().text();
}

// What stands at the path may be no properties file: it is refused at once,
// never followed nor read without end.
TEST(UpgraderPropertiesFile, RefusesWhatIsNoRegularFileAtOnce) {
  // This local type hides the Case declared above for the length of the test. Each row plants its
  // own object at the path, and an ASSERT that fails inside plant leaves only that lambda, not the
  // test.
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& dir)> plant;
    std::string error;  // after "failed to open properties file: open <path>: " or "error reading properties file: "
  };
  // The last row holds 10 + 1048576 + 10 = 1048596 bytes, nearly all of them empty lines. No
  // single line comes near the line limit, so only the limit on the total size can stop the read.
  const Case cases[] = {
      {"FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "failed to open properties file: open {}: not a regular file"},
      {"link to /dev/zero", [](const std::string& p, const std::string&) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "failed to open properties file: open {}: is a symbolic link, not the properties file itself"},
      {"link to a good file",
       [](const std::string& p, const std::string& dir) {
         WriteFile(dir + "/elsewhere", "[version]\nPELLORA_VERSION=1\n");
         ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), p.c_str()), 0);
       },
       "failed to open properties file: open {}: is a symbolic link, not the properties file itself"},
      {"endless short lines",
       [](const std::string& p, const std::string&) { WriteFile(p, "[version]\n" + std::string((1 << 20) + 10, '\n')); },
       "error reading properties file: the file is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "version";
    c.plant(path, dir.path());
    std::string expected = c.error;
    // The path is known only once the temporary directory exists, so it is filled in here. The
    // message about the file size has no placeholder and stays as it is.
    if (size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path);
    // Output still buffered at the fork would exist in both processes and could be written twice,
    // so it is flushed first.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // Opening a FIFO without a writer blocks, and /dev/zero never ends. In either case the alarm
      // signal kills the child, WIFEXITED is then false, and the parent reports a failure instead
      // of hanging.
      alarm(10);  // a read without end ends the child instead of the test
      Result<std::string> v = getPelloraVersion(path);
      // A check recorded by the test framework in the child would not reach the parent, so the
      // verdict travels as the exit code. _exit also keeps the child from running the parent's
      // exit handlers.
      _exit(!v.ok() && v.error().text() == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wanted: " << expected;
  }
}

// Absence is reported in the opening step, with the path and the system's own reason, and so stays
// distinct from a file that was read but holds no version.
TEST(UpgraderPropertiesFile, MissingFileNamesThePath) {
  TempDir dir;
  Result<std::string> v = getPelloraVersion(dir / "absent");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().text(),
            "failed to open properties file: open " + (dir / "absent") + ": No such file or directory");
}

}  // namespace
}  // namespace pellora::upgrader
