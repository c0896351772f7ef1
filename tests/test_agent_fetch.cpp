// The fetch tool: which one is chosen and with which arguments, and how a
// check or download that stalls is ended.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "launcher/agent/download_command.h"
#include "launcher/agent/fetch_address.h"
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
      {{"wget", "curl"}, true, {"--max-redirect=0", "--server-response", "-O-", url}, "wget -qO- " + url},
      {{"wget", "curl"}, false, {"--max-redirect=0", "--server-response", "-O", file, url}, " USING WGET"},
      {{"wget"}, true, {"--max-redirect=0", "--server-response", "-O-", url}, "wget -qO- " + url},
      {{"curl"}, true, {"-fsL", "--proto", "=https", "--proto-redir", "=https", url}, ""},
      {{"curl"}, false, {"-fL", "--proto", "=https", "--proto-redir", "=https", "--max-filesize", "1073741824",
                         "-o", file, url}, " USING CURL"},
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
    EXPECT_EQ(cmd->redirectsByRunner, tool == "wget");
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

pellora::agent::DownloadBounds StallOnly(milliseconds window) {
  pellora::agent::DownloadBounds b;
  b.window = window;
  return b;
}

TEST_F(AgentFetchTest, ADownloadIsStoppedOnlyOnceItsFileStopsGrowing) {
  const std::string file = (root_ / "update.tar.gz").string();
  // Grows for about 1.5 s in steps much shorter than the limit, then stalls.
  auto cmd = Command({"/bin/sh", "-c", "for i in 1 2 3 4 5; do echo x >> \"$1\"; sleep 0.3; done; exec sleep 30",
                      "sh", file});
  auto start = std::chrono::steady_clock::now();
  pellora::Status st = RunDownloadCommand(cmd, file, StallOnly(milliseconds(2000)));
  double took = SecondsSince(start);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "no data received for 2 seconds; stopped");
  EXPECT_GE(took, 3.0);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(ReadFile(file), "x\nx\nx\nx\nx\n");

  EXPECT_TRUE(RunDownloadCommand(Command({"/bin/sh", "-c", "echo data > \"$1\"", "sh", file}), file,
                                 StallOnly(milliseconds(1000))).ok());
  pellora::Status failed =
      RunDownloadCommand(Command({"/bin/sh", "-c", "exit 4"}), file, StallOnly(milliseconds(1000)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "exit status 4");
}

TEST_F(AgentFetchTest, CurlStoppingAtItsSizeCapSaysThePackageWasTooLarge) {
  // curl's own --max-filesize may end the download before the launcher's
  // size check sees it (exit 63); the same status from another tool means
  // nothing of the kind.
  const std::string file = (root_ / "update.tar.gz").string();
  FetchCommand curl = Command({"/bin/sh", "-c", "exit 63"});
  curl.tool = "curl";
  pellora::Status capped = RunDownloadCommand(curl, file, StallOnly(milliseconds(1000)));
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().text(), "larger than 1024 MiB; stopped");
  pellora::Status other = RunDownloadCommand(Command({"/bin/sh", "-c", "exit 63"}), file, StallOnly(milliseconds(1000)));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text(), "exit status 63");
}

TEST_F(AgentFetchTest, ADownloadIsHeldToItsSpeedTimeAndSizeBounds) {
  const std::string file = (root_ / "update.tar.gz").string();
  struct Case {
    const char* what;
    std::string script;  // appends to "$1"
    pellora::agent::DownloadBounds bounds;
    std::string error;
    double atLeast, below;  // seconds taken
  };
  auto bounds = [](long long minBytesPerSecond, milliseconds total, long long maxBytes) {
    pellora::agent::DownloadBounds b;
    b.window = milliseconds(2000);
    b.minBytesPerSecond = minBytesPerSecond;
    b.total = total;
    b.maxBytes = maxBytes;
    return b;
  };
  const std::vector<Case> cases = {
      // About 40 bytes a second: always growing, but slower than asked.
      {"a drip below the speed", "while :; do printf 0123456789 >> \"$1\"; sleep 0.25; done",
       bounds(1000, milliseconds(0), 1 << 20), "slower than 1000 bytes per second for 2 seconds; stopped", 1.9, 6},
      {"a drip above the speed that never ends", "while :; do head -c 4096 /dev/zero >> \"$1\"; sleep 0.1; done",
       bounds(1000, milliseconds(3000), 1 << 30), "not finished within 3 seconds; stopped", 2.9, 8},
      {"an endless body", "exec cat /dev/zero >> \"$1\"", bounds(1000, milliseconds(0), 4 << 20),
       "larger than 4 MiB; stopped", 0, 5},
      {"fast and complete", "head -c 100000 /dev/zero >> \"$1\"", bounds(1000, milliseconds(5000), 1 << 20), "",
       0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    WriteFile(file, "");
    auto start = std::chrono::steady_clock::now();
    pellora::Status st = RunDownloadCommand(Command({"/bin/sh", "-c", c.script, "sh", file}), file, c.bounds);
    double took = SecondsSince(start);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().text();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
}

// A join cancelled while its tool runs: the tool is ended at once, however
// long its own limits are, also when it ignores SIGTERM.
TEST_F(AgentFetchTest, ACancellationEndsTheRunningToolAtOnce) {
  const std::string file = (root_ / "update.tar.gz").string();
  const auto trickle = Command({"/bin/sh", "-c", "trap '' TERM; while :; do echo x >> \"$1\"; sleep 0.1; done",
                                "sh", file});
  const auto silent = Command({"/bin/sh", "-c", "trap '' TERM; exec sleep 60"});
  struct Case {
    const char* what;
    std::function<pellora::Status(const pellora::Cancellation&)> run;
  };
  const std::vector<Case> cases = {
      {"check", [&](const pellora::Cancellation& c) {
         auto r = RunCheckCommand(silent, milliseconds(60000), nullptr, &c);
         return r ? pellora::Status::Ok() : pellora::Status(r.error());
       }},
      {"download", [&](const pellora::Cancellation& c) {
         return RunDownloadCommand(trickle, file, StallOnly(milliseconds(60000)), {}, nullptr, &c);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pellora::Cancellation cancel;
    std::thread closer([&] {
      std::this_thread::sleep_for(milliseconds(300));
      cancel.Cancel("the window was closed");
    });
    auto start = std::chrono::steady_clock::now();
    pellora::Status st = c.run(cancel);
    closer.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "cancelled; stopped");
    EXPECT_LT(SecondsSince(start), 5.0);  // the SIGKILL grace and a little
  }
}

TEST(AgentFetchAddress, RedirectsResolveAgainstTheAnsweringAddress) {
  const std::string base = "https://svc.example:8443/a/b/pkg.tar.gz?sig=1#x";
  const std::pair<std::string, std::string> cases[] = {
      {"https://cdn.example/p.tar.gz", "https://cdn.example/p.tar.gz"},
      {"HTTP://cdn.example/p", "HTTP://cdn.example/p"},
      {"//cdn.example/p", "https://cdn.example/p"},
      {"/other?x=1", "https://svc.example:8443/other?x=1"},
      {"next.tar.gz", "https://svc.example:8443/a/b/next.tar.gz"},
      {"../up", "https://svc.example:8443/a/b/../up"},
      {"?sig=2", "https://svc.example:8443/a/b/pkg.tar.gz?sig=2"},
      {"  /spaced \r", "https://svc.example:8443/spaced"},
  };
  for (const auto& [location, want] : cases) EXPECT_EQ(pellora::agent::ResolveRedirect(base, location), want) << location;
  EXPECT_EQ(pellora::agent::ResolveRedirect("https://h", "p"), "https://h/p");
  EXPECT_TRUE(pellora::agent::IsHttpsUrl("HTTPS://h/x"));
  EXPECT_FALSE(pellora::agent::IsHttpsUrl("http://h/x"));
  EXPECT_FALSE(pellora::agent::IsHttpsUrl("https:///x"));
  EXPECT_EQ(pellora::agent::AddressForMessages("http://h/p?token=s#f"), "http://h/p");
}

}  // namespace
