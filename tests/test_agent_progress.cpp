// Reading the downloaded package with its progress bar.
#include <sys/stat.h>

#include <sstream>

#include "launcher/agent/agent_install.h"
#include "launcher/agent/package_follow.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::PackageFollower;

const std::string kFullBar = "\r[========================================] 100%";

class AgentProgressTest : public TempDirTest {
 protected:
  // Reads the file `content` as a finished download is read; its bytes in
  // `bytes_`.
  std::string Read(const std::string& content) {
    WriteFile(root_ / "update.tar.gz", content);
    auto follower = PackageFollower::Start((root_ / "update.tar.gz").string(), 64 << 20);
    EXPECT_TRUE(follower) << follower.error().text();
    if (!follower) return "";
    std::ostringstream out;
    ok_ = static_cast<bool>((*follower)->Complete(out));
    bytes_ = std::string((*follower)->bytes());
    return out.str();
  }
  bool ok_ = false;
  std::string bytes_;
};

TEST_F(AgentProgressTest, ASmallPackageGoesStraightToTheFullBar) {
  std::string content(10000, 'p');
  // An empty bar at most before the full one: the file may be read whole
  // before the bar is first drawn.
  const std::string out = Read(content);
  EXPECT_TRUE(out == "Processing update (0.01 MB):\n" + kFullBar + "\nProcessing complete.\n" ||
              out == "Processing update (0.01 MB):\n\r[" + std::string(40, ' ') + "]   0%" + kFullBar +
                         "\nProcessing complete.\n")
      << out;
  EXPECT_TRUE(ok_);
  EXPECT_EQ(bytes_, content);
}

TEST_F(AgentProgressTest, AnEmptyPackageHasNoBarAndFailsAtTheGzipStep) {
  EXPECT_EQ(Read(""), "Processing update (unknown size)...\n\nProcessing complete.\n");
  EXPECT_TRUE(ok_);
  EXPECT_EQ(bytes_.size(), 0u);
  std::ostringstream console, out;
  fs::create_directories(root_ / "agent");
  const auto installed =
      pellora::agent::InstallPackageFile((root_ / "update.tar.gz").string(), (root_ / "agent").string(), "", console, out);
  EXPECT_EQ(installed.end, pellora::agent::InstallOutcome::End::Failed);
  EXPECT_NE(console.str().find("\nError creating gzip reader: "), std::string::npos) << console.str();
}

TEST_F(AgentProgressTest, TheBarIsRedrawnOncePerWholePercent) {
  std::string content(32768u * 1000, 'q');
  std::string out = Read(content);
  ASSERT_TRUE(out.starts_with("Processing update (31.25 MB):\n")) << out.substr(0, 80);
  ASSERT_TRUE(out.ends_with(kFullBar + "\nProcessing complete.\n"));
  // Never more than once per percent, and the last is the full bar.
  EXPECT_LE(std::count(out.begin(), out.end(), '\r'), 101);
  EXPECT_EQ(bytes_.size(), content.size());
}

// What is not a plain file is refused at once: a FIFO never holds the
// launcher, a folder is no package.
TEST_F(AgentProgressTest, WhatIsNoPlainFileIsRefusedAtOnce) {
  const fs::path fifo = root_ / "stream";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, root_}) {
    SCOPED_TRACE(path);
    auto follower = PackageFollower::Start(path.string(), 1 << 20);
    ASSERT_FALSE(follower);
    EXPECT_EQ(follower.error().text(), "open " + path.string() + ": not a regular file");
  }
}

TEST_F(AgentProgressTest, AMissingPackageSaysSo) {
  std::ostringstream console, out;
  const auto installed = pellora::agent::InstallPackageFile((root_ / "missing.tar.gz").string(), root_.string(), "",
                                                            console, out);
  EXPECT_EQ(installed.end, pellora::agent::InstallOutcome::End::Failed);
  EXPECT_EQ(console.str(), "Error opening downloaded file: open " + (root_ / "missing.tar.gz").string() +
                               ": No such file or directory\n");
}

}  // namespace
