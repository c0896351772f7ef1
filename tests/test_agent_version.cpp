// The installed agent's version file.
#include <cstdlib>

#include "launcher/agent/agent_update.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::ReadVersionFile;

// Checks how ReadVersionFile turns the `.drevik/version` file below an install path into a version
// string, and what it prints meanwhile. Read puts one file state on disk, captures stdout around
// the call and returns both results, so a case compares value and console text together. The path
// line from PathLine is expected first in each test, even when no file can be read.
class AgentVersionTest : public TempDirTest {
 protected:
  // The version read from `content` (nullopt: no file), with the console text.
  std::pair<std::string, std::string> Read(const std::optional<std::string>& content) {
    // Drops the former case's file, so a nullopt case really finds neither the file nor its
    // directory.
    fs::remove_all(root_ / ".drevik");
    if (content) WriteFile(root_ / ".drevik/version", *content);
    testing::internal::CaptureStdout();
    std::string version = ReadVersionFile(root_.string());
    return {version, testing::internal::GetCapturedStdout()};
  }
  std::string PathLine() const { return (root_ / ".drevik/version").string() + "\n"; }
};

TEST_F(AgentVersionTest, FirstPrefixedLineGivesTheVersion) {
  const std::string prefix = "AGENT_VERSION=";
  // The prefix has 14 characters, so 65536 - 14 = 65522 nines make a line of exactly 64 KiB, line
  // feed not counted. One more nine gives 65537, the first length that is refused.
  const std::string longest = prefix + std::string(64 * 1024 - prefix.size(), '9');
  struct Case {
    const char* what;
    std::optional<std::string> content;
    std::string version;
    std::string console;  // after the path line
  };
  // Version "0" comes with two different console texts: a file read to its end without a match
  // prints "AGENT_VERSION not found", while a missing file or an overlong line adds nothing after
  // the path.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "0", ""},
      {"plain", "AGENT_VERSION=1.2.3\n", "1.2.3", "AGENT_VERSION: 1.2.3\n"},
      {"windows line ends", "X=1\r\nAGENT_VERSION=4.5\r\n", "4.5", "AGENT_VERSION: 4.5\n"},
      {"blank before the prefix", " AGENT_VERSION=9\nAGENT_VERSION=2\n", "2", "AGENT_VERSION: 2\n"},
      {"first one wins", "AGENT_VERSION=3\nAGENT_VERSION=4\n", "3", "AGENT_VERSION: 3\n"},
      {"not trimmed", "AGENT_VERSION= 5 \n", " 5 ", "AGENT_VERSION:  5 \n"},
      {"empty version", "AGENT_VERSION=\n", "", "AGENT_VERSION: \n"},
      {"last line without line feed", "a\nAGENT_VERSION=7", "7", "AGENT_VERSION: 7\n"},
      {"no prefix", "VERSION=1\nagent_version=2\n", "0", "AGENT_VERSION not found\n"},
      {"empty file", "", "0", "AGENT_VERSION not found\n"},
      {"a 64 KiB line", longest + "\n", longest.substr(prefix.size()),
       "AGENT_VERSION: " + longest.substr(prefix.size()) + "\n"},
      {"a longer line", longest + "9\n", "0", ""},
      {"a longer line before it", std::string(70000, 'a') + "\nAGENT_VERSION=8\n", "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [version, console] = Read(c.content);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(console, PathLine() + c.console);
  }
}

TEST_F(AgentVersionTest, AnUnreadableFileGivesZeroWithoutALine) {
  fs::create_directories(root_ / ".drevik/version");  // opens, then fails to read
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadVersionFile(root_.string()), "0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), PathLine());
}

TEST_F(AgentVersionTest, WithoutAnInstallPathHomeIsUsed) {
  WriteFile(root_ / ".drevik/version", "AGENT_VERSION=home\n");
  const char* old = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("HOME", root_.c_str(), 1);
  testing::internal::CaptureStdout();
  std::string version = ReadVersionFile("");
  std::string console = testing::internal::GetCapturedStdout();
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(version, "home");
  EXPECT_EQ(console, PathLine() + "AGENT_VERSION: home\n");
}

}  // namespace
