#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "launcher/session/agent_settings.h"
#include "test_failing_flush.h"
#include "test_session_support.h"

namespace pellora::session {
namespace {

using session_test::LogSince;
using session_test::ReadFile;
using session_test::WriteFile;

TEST(SessionSettingsJson, ExactCompactContent) {
  EXPECT_EQ(EncodeSettingsJson({"true", "eu", "tok"}), R"({"RRFlag":"true","DC":"eu","SessionToken":"tok"})");
  EXPECT_EQ(EncodeSettingsJson({"true", "", "t"}), R"({"RRFlag":"true","DC":"","SessionToken":"t"})");
  EXPECT_EQ(EncodeSettingsJson({"true", "a\"b", "<&>\n\xE2\x80\xA8"}),
            R"({"RRFlag":"true","DC":"a\"b","SessionToken":"\u003c\u0026\u003e\n\u2028"})");
}

class SessionSettingsFile : public session_test::TempHome {};

TEST_F(SessionSettingsFile, WritesMode0600AlsoOverAWiderOldFile) {
  const auto path = binDir() / "Settings.json";
  // The old file is longer and readable by others: a write without truncation would leave its
  // tail, and one that kept the old mode would fail the 0600 check.
  WriteFile(path, "old content that is longer than the new one ........................", session_test::fs::perms(0644));
  EXPECT_EQ(SettingsPath(), path.string());

  LogSince log;
  ASSERT_TRUE(CreateSettingsJSON({"true", "eu", "tok-abc"}).ok());
  EXPECT_EQ(ReadFile(path), R"({"RRFlag":"true","DC":"eu","SessionToken":"tok-abc"})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(log.Count("INFO", "Settings file created"), 1);
  EXPECT_EQ(log.Text().find("tok-abc"), std::string::npos);
}

// The agent reads the file from the page cache a moment later and the next
// join writes it again, so nothing waits for the disk: with every flush
// failing, the file is still put in place whole, with its mode, and logged.
TEST_F(SessionSettingsFile, WrittenWithoutWaitingForTheDisk) {
  const auto path = binDir() / "Settings.json";
  WriteFile(path, "old", session_test::fs::perms(0644));
  LogSince log;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!test_flush::FailEveryFlush()) ::_exit(3);
    ::_exit(CreateSettingsJSON({"true", "eu", "tok-nosync"}).ok() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "no seccomp filter could be set";
  EXPECT_EQ(WEXITSTATUS(status), 0) << log.Text();
  EXPECT_EQ(ReadFile(path), R"({"RRFlag":"true","DC":"eu","SessionToken":"tok-nosync"})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(log.Count("INFO", "Settings file created"), 1) << log.Text();
  EXPECT_EQ(std::distance(session_test::fs::directory_iterator(binDir()), session_test::fs::directory_iterator()), 1);
}

TEST_F(SessionSettingsFile, MissingAgentDirectoryIsLoggedAndNotCreated) {
  LogSince log;
  EXPECT_FALSE(CreateSettingsJSON({"true", "eu", "tok"}).ok());
  EXPECT_EQ(log.Count("ERROR", "Error creating json file: "), 1) << log.Text();
  EXPECT_FALSE(session_test::fs::exists(binDir()));
}

// A link at any part of the agent's directory below the home directory
// would send the token elsewhere: the file is not written, the target stays
// as it was, and the error names the link.
TEST_F(SessionSettingsFile, PlantedDirectoryLinksAreNotFollowed) {
  for (const char* linked : {".drevik", ".drevik/Drevik", ".drevik/Drevik/bin"}) {
    SCOPED_TRACE(linked);
    namespace fs = session_test::fs;
    fs::remove_all(home() / ".drevik");
    const fs::path target = home() / "elsewhere";
    fs::remove_all(target);
    fs::create_directories(target / "Drevik" / "bin");
    fs::create_directories(target / "bin");
    const fs::path link = home() / linked;
    fs::create_directories(link.parent_path());
    const std::string depth = linked;
    // Each link points at the folder matching its depth, so the rest of the path exists behind it:
    // .drevik/Drevik leads to elsewhere/Drevik, which has a bin. A writer that followed the link
    // would therefore succeed.
    const fs::path pointsAt = depth == ".drevik" ? target : depth == ".drevik/Drevik" ? target / "Drevik" : target / "bin";
    fs::create_directory_symlink(pointsAt, link);

    LogSince log;
    Status s = CreateSettingsJSON({"true", "eu", "tok-secret"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), link.string() + " is a symbolic link; remove it and install the agent again");
    EXPECT_EQ(log.Count("ERROR", "Error creating json file: " + link.string() + " is a symbolic link"), 1) << log.Text();
    EXPECT_FALSE(fs::exists(target / "Drevik" / "bin" / "Settings.json"));
    EXPECT_FALSE(fs::exists(target / "bin" / "Settings.json"));
    // Empty folders also rule out a temporary file left under another name.
    EXPECT_TRUE(fs::is_empty(target / "bin"));
    EXPECT_TRUE(fs::is_empty(target / "Drevik" / "bin"));
  }
}

}  // namespace
}  // namespace pellora::session
