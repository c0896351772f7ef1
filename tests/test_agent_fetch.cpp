// The fetch tool: which one is chosen and with which arguments, and how a
// check or download that stalls is ended.
#include <chrono>
#include <cstdlib>

#include "launcher/agent/download_command.h"
#include "launcher/agent/fetch_runner.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::FetchCommand;
using pellora::agent::getDownloadCommand;
using std::chrono::milliseconds;

class AgentFetchTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    TempDirTest::TearDown();
  }
  // A directory holding links to the real tools named, set as the only PATH.
  std::string UseToolsOnly(const std::vector<std::string>& tools) {
    fs::path dir = root_ / ("path-" + std::to_string(++dirs_));
    fs::create_directories(dir);
    for (const auto& t : tools) fs::create_symlink("/usr/bin/" + t, dir / t);
    ::setenv("PATH", dir.c_str(), 1);
    return dir.string();
  }
  std::string savedPath_;
  int dirs_ = 0;
};

TEST_F(AgentFetchTest, WgetIsPreferredAndCurlIsTheFallback) {
  const std::string url = "https://service.example/api/v2/agent/check_update?agent_version=1&agent=linux%2064";
  const std::string file = "/home/u/.drevik/update.tar.gz";
  struct Case {
    std::vector<std::string> tools;
    bool toStdout;
    std::vector<std::string> args;  // after the tool's path
    std::string banner;
  };
  const std::vector<Case> cases = {
      {{"wget", "curl"}, true, {"-O-", url}, "wget -qO- " + url},
      {{"wget", "curl"}, false, {"-O", file, url}, " USING WGET"},
      {{"wget"}, true, {"-O-", url}, "wget -qO- " + url},
      {{"curl"}, true, {"-sL", url}, ""},
      {{"curl"}, false, {"-L", "-o", file, url}, " USING CURL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tools.size() == 2 ? "both" : c.tools[0] + (c.toStdout ? " check" : " download"));
    std::string dir = UseToolsOnly(c.tools);
    auto cmd = getDownloadCommand(url, file, c.toStdout);
    ASSERT_TRUE(cmd.ok());
    const std::string& tool = c.tools[0];
    EXPECT_EQ(cmd->tool, tool);
    std::vector<std::string> argv = {dir + "/" + tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(cmd->argv, argv);
    EXPECT_EQ(cmd->banner, c.banner);
  }
}

TEST_F(AgentFetchTest, TheToolIsLookedUpAfreshForEveryCommand) {
  UseToolsOnly({});
  EXPECT_FALSE(getDownloadCommand("https://h/x", "f", true).ok());
  UseToolsOnly({"curl"});
  EXPECT_EQ(getDownloadCommand("https://h/x", "f", true)->tool, "curl");
  UseToolsOnly({"wget"});
  EXPECT_EQ(getDownloadCommand("https://h/x", "f", false)->tool, "wget");
}

FetchCommand Command(std::vector<std::string> argv) {
  FetchCommand c;
  c.tool = "test";
  c.argv = std::move(argv);
  return c;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(AgentFetchTest, ACheckCollectsOutputAndFailsOnExitStatusOrStart) {
  auto ok = RunCheckCommand(Command({"/bin/sh", "-c", "printf '{\"a\":1}'; echo more >&2"}), milliseconds(10000));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(*ok, "{\"a\":1}");

  auto failed = RunCheckCommand(Command({"/bin/sh", "-c", "exit 8"}), milliseconds(10000));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "exit status 8");

  auto flood = RunCheckCommand(Command({"/bin/sh", "-c", "exec cat /dev/zero"}), milliseconds(10000));
  ASSERT_FALSE(flood.ok());
  EXPECT_EQ(flood.error().text(), "answer larger than 4 MiB; stopped");

  auto missing = RunCheckCommand(Command({(root_ / "no-such-tool").string()}), milliseconds(10000));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("No such file or directory"), std::string::npos);
}

TEST_F(AgentFetchTest, AStalledCheckIsStoppedAtItsDeadline) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"silent", {"/bin/sh", "-c", "exec sleep 30"}},
      {"answers but never exits", {"/bin/sh", "-c", "echo partial; exec sleep 30"}},
      {"ignores SIGTERM", {"/bin/sh", "-c", "trap '' TERM; exec sleep 30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    auto r = RunCheckCommand(Command(c.argv), milliseconds(400));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no answer within 400 ms; stopped");
    EXPECT_LT(SecondsSince(start), 5.0);
  }
}

TEST_F(AgentFetchTest, ADownloadIsStoppedOnlyOnceItsFileStopsGrowing) {
  const std::string file = (root_ / "update.tar.gz").string();
  // Grows for about 1.5 s in steps much shorter than the limit, then stalls.
  auto cmd = Command({"/bin/sh", "-c", "for i in 1 2 3 4 5; do echo x >> \"$1\"; sleep 0.3; done; exec sleep 30",
                      "sh", file});
  auto start = std::chrono::steady_clock::now();
  pellora::Status st = RunDownloadCommand(cmd, file, milliseconds(2000));
  double took = SecondsSince(start);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "no data received for 2 seconds; stopped");
  EXPECT_GE(took, 3.0);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(ReadFile(file), "x\nx\nx\nx\nx\n");

  EXPECT_TRUE(RunDownloadCommand(Command({"/bin/sh", "-c", "echo data > \"$1\"", "sh", file}), file,
                                 milliseconds(1000)).ok());
  pellora::Status failed = RunDownloadCommand(Command({"/bin/sh", "-c", "exit 4"}), file, milliseconds(1000));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "exit status 4");
}

}  // namespace
