#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "launcher/session/agent_launch.h"
#include "test_session_support.h"

namespace pellora::session {
namespace {

namespace fs = std::filesystem;
using session_test::LogSince;
using session_test::ReadFile;
using session_test::WriteFile;

// These two lines enclose a run's output in the log when it is written as INFO.
constexpr const char* kMarkerStart = "------------------------------------------Crash Dump Logs start";
constexpr const char* kMarkerEnd = "------------------------------------------Crash Dump Logs End";

TEST(SessionDisplayName, ExtractBeforeEmail) {
  struct Case {
    std::string text, name;
  } cases[] = {
      {"Ann Example <ann@example.test>", "Ann Example"},
      {"ann@example.test", "ann@example.test"},
      {"<a@b.cc>", ""},
      {"  Ann \t< ann.x-y@mail.example.test >  ", "Ann"},
      {"\v\f Ann\r <ann@example.test>", "Ann"},     // every C white space
      {"ANN <A_B@EXAMPLE.TEST>", "ANN"},
      {"Ann <ann@example>", "Ann <ann@example>"},      // no dot in the domain: no match
      {"Ann <not an address>", "Ann <not an address>"},
      {"x <a@b.cc> y <c@d.ee>", "x"},                 // the leftmost match
      {"first line\nBo <b@c.dd>", "Bo"},              // the group does not cross a line feed
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractBeforeEmail(c.text), c.name) << c.text;
  auto args = AgentArguments(extractBeforeEmail("<a@b.cc>"), "/home/u");
  EXPECT_EQ(args, (std::vector<std::string>{"-s", "", "-r", "0", "-v", "64", "-d", "false", "-t", "false", "-u",
                                            "normal", "-p", "/home/u"}));
}

// The launcher restarts a crashed agent after three seconds; the tests wait less.
static_assert(kWaitBetweenAgentRuns == std::chrono::seconds(3));

class SessionAgentLaunch : public session_test::TempHome {
 protected:
  // Longer than a run of the stand-in agents takes, so a restart without
  // the wait shows.
  static constexpr std::chrono::milliseconds kWait{500};
  // A stand-in agent: a shell script that notes each start in HOME/runs.
  void InstallAgent(const std::string& body) {
    WriteFile(binDir() / "Drevik", "#!/bin/sh\ndate +%s.%N >> \"$HOME/runs\"\n" + body, fs::perms(0755));
  }
  std::vector<double> RunTimes() const {
    std::istringstream in(ReadFile(home() / "runs"));
    std::vector<double> t;
    for (double v; in >> v;) t.push_back(v);
    return t;
  }
  std::string Launch(const std::string& email, const std::vector<std::string>& secrets = {}) {
    ::testing::internal::CaptureStdout();
    LaunchRemoteControl(email, secrets, {}, kWait);
    return ::testing::internal::GetCapturedStdout();
  }
  static int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(SessionAgentLaunch, CleanEndRunsOnceWithTheSessionCommandLine) {
  // Each argument is written in brackets on its own line, which shows that "Ann Example" arrives
  // as one argument; the console line joins them with spaces and cannot tell. The output "ok" is
  // short and the status 0, so the run passes as a clean end.
  InstallAgent(
      "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$HOME/args\"\n"
      "pwd > \"$HOME/cwd\"\nprintf ok\n");
  LogSince log;
  std::string console = Launch("Ann Example <ann@example.test>");

  const std::string h = home().string();
  const std::string program = (binDir() / "Drevik").string();
  EXPECT_NE(console.find("Architecture: 64\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Running: " + program + " -s Ann Example -r 0 -v 64 -d false -t false -u normal -p " + h + "\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Command output: ok\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("Attempt"), std::string::npos) << console;
  EXPECT_EQ(ReadFile(home() / "args"),
            "[-s]\n[Ann Example]\n[-r]\n[0]\n[-v]\n[64]\n[-d]\n[false]\n[-t]\n[false]\n[-u]\n[normal]\n[-p]\n[" + h + "]\n");
  // The agent is started in the temp directory, not in the home it gets with "-p".
  EXPECT_EQ(ReadFile(home() / "cwd"), h + "/.drevik/temp\n");
  EXPECT_EQ(RunTimes().size(), 1u);
  EXPECT_EQ(log.Count("ERROR", "Application closed with error"), 0);
  EXPECT_EQ(log.Count("INFO", "Program closed"), 1);
  // The crash file is there even though this run did not crash.
  EXPECT_TRUE(fs::is_regular_file(fs::path(paths::LOG_DIR) / "rds_crash.dmp"));
}

TEST_F(SessionAgentLaunch, CrashEveryRunGivesThreeRunsTheWaitApart) {
  // The keyword comes in two writes, so it is split across reads.
  InstallAgent("printf 'starting pan'\nsleep 0.2\nprintf 'ic: boom\\n'\nexit 2\n");
  LogSince log;
  std::string console = Launch("ann@example.test");

  auto times = RunTimes();
  ASSERT_EQ(times.size(), 3u);
  for (int i = 1; i < 3; ++i) {
    const double wait = std::chrono::duration<double>(kWait).count();
    EXPECT_GE(times[i] - times[i - 1], wait);
    EXPECT_LT(times[i] - times[i - 1], wait + 2.0);
  }
  for (int attempt = 1; attempt <= 3; ++attempt)
    EXPECT_NE(console.find("Attempt " + std::to_string(attempt) + " failed: exit status 2\nOutput: starting panic: boom\n"),
              std::string::npos)
        << console;
  EXPECT_EQ(log.Count("ERROR", "Application closed with error: exit status 2"), 3);
  EXPECT_EQ(log.Count("INFO", kMarkerStart), 3);
  EXPECT_EQ(log.Count("INFO", kMarkerEnd), 3);
  EXPECT_EQ(Occurrences(log.Text(), "starting panic: boom"), 3);
  EXPECT_EQ(log.Count("INFO", "Program closed"), 1);
}

TEST_F(SessionAgentLaunch, SignalWithoutKeywordIsNotRestarted) {
  // The shell kills itself, so the run ends by a signal and has no exit status. Its output has no
  // panic in it, hence the single run.
  InstallAgent("echo started\nkill -KILL $$\n");
  LogSince log;
  std::string console = Launch("ann@example.test");
  EXPECT_EQ(RunTimes().size(), 1u);
  EXPECT_EQ(log.Count("ERROR", "Application closed with error: signal: Killed"), 1) << log.Text();
  EXPECT_NE(console.find("Attempt 1 failed: signal: Killed\nOutput: started\n"), std::string::npos) << console;
}

TEST_F(SessionAgentLaunch, LongOutputWithStatusZeroIsLoggedBetweenMarkers) {
  // These 30 bytes with status 0 are still reported as a failed attempt, unlike the short "ok" of
  // a clean end. There is no error to name, so the cause reads <nil>.
  InstallAgent("echo 'more than ten bytes of output'\nexit 0\n");
  LogSince log;
  std::string console = Launch("ann@example.test");
  EXPECT_EQ(RunTimes().size(), 1u);
  EXPECT_NE(console.find("Attempt 1 failed: <nil>\nOutput: more than ten bytes of output\n"), std::string::npos);
  EXPECT_EQ(log.Count("ERROR", "Application closed with error: <nil>"), 1);
  std::string text = log.Text();
  size_t start = text.find(kMarkerStart), body = text.find("more than ten bytes of output"), end = text.find(kMarkerEnd);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(start < body && body < end) << text;
}

TEST_F(SessionAgentLaunch, EchoedTokenIsRedacted) {
  const std::string token = "tok-secret-8c1f2e";
  WriteFile(binDir() / "Settings.json", R"({"RRFlag":"true","DC":"","SessionToken":")" + token + "\"}", fs::perms(0600));
  // The token comes out twice: whole, from the settings file, and in two halves written 0.2
  // seconds apart. Redacting each read by itself would miss the second one.
  InstallAgent("cat \"$HOME/.drevik/Drevik/bin/Settings.json\"\nprintf ' tok-sec'\nsleep 0.2\nprintf 'ret-8c1f2e\\n'\nexit 1\n");
  LogSince log;
  std::string console = Launch("ann@example.test", {token});
  // Looks for the first half only, so that a half printed before the rest arrived is caught too.
  EXPECT_EQ(console.find("tok-sec"), std::string::npos) << console;
  EXPECT_EQ(log.Text().find("tok-sec"), std::string::npos) << log.Text();
  EXPECT_NE(console.find(R"("SessionToken":"[REDACTED]"} [REDACTED])"), std::string::npos) << console;
  EXPECT_NE(log.Text().find(R"("SessionToken":"[REDACTED]"} [REDACTED])"), std::string::npos);
}

TEST_F(SessionAgentLaunch, MegabytesOfOutputAreBoundedInTheLog) {
  InstallAgent("head -c 3000000 /dev/zero | tr '\\0' x\nprintf END\nexit 0\n");
  LogSince log;
  std::string console = Launch("ann@example.test");
  // The script prints 3000000 bytes of x and 3 of END. Two mebibytes, 2097152 bytes, are kept, so
  // the note must give 3000003 - 2097152 = 902851.
  const uint64_t leftOut = 3000003 - 2 * (uint64_t{1} << 20);
  const std::string note = "[... " + std::to_string(leftOut) + " bytes of output left out ...]";
  EXPECT_EQ(RunTimes().size(), 1u);
  std::string text = log.Text();
  EXPECT_NE(text.find(note), std::string::npos);
  // The end of the output has to survive the cut, as the last words of an agent tell the most.
  EXPECT_NE(text.find("xEND\n"), std::string::npos);
  // The 4096 bytes on top of the kept output leave room for the note, the markers and the other
  // lines.
  EXPECT_LT(text.size(), 2 * (size_t{1} << 20) + 4096);
  EXPECT_NE(console.find(note), std::string::npos);
}

TEST_F(SessionAgentLaunch, MissingAgentIsOneFailedRunAndTheWorkingDirIsStillMade) {
  // No .drevik at all: creating the working directory falls back to mkdir -p.
  LogSince log;
  std::string console = Launch("ann@example.test");
  const std::string dir = (home() / ".drevik" / "temp").string();
  EXPECT_NE(console.find("Error creating temp directory: mkdir " + dir + ": No such file or directory\n"),
            std::string::npos)
      << console;
  EXPECT_TRUE(fs::is_directory(dir));
  // A program that cannot be started is logged like a run that failed, with the start error as its
  // cause.
  EXPECT_EQ(log.Count("ERROR", "Application closed with error: fork/exec " + (binDir() / "Drevik").string()), 1)
      << log.Text();
  EXPECT_NE(console.find("Attempt 1 failed: "), std::string::npos);
  EXPECT_EQ(console.find("Attempt 2"), std::string::npos);
  EXPECT_EQ(log.Count("INFO", "Program closed"), 1);
}

TEST_F(SessionAgentLaunch, WithoutCrashFileTheOutputIsAnErrorEntry) {
  WriteFile(home() / "not-a-dir", "x");
  // A regular file stands where the log directory should be, so no crash file can be created below
  // it. The output then goes into the log as one ERROR entry without markers.
  paths::LOG_DIR = (home() / "not-a-dir").string();
  InstallAgent("echo 'agent said something long'\nexit 3\n");
  LogSince log;
  (void)Launch("ann@example.test");
  EXPECT_EQ(log.Count("ERROR", "agent said something long"), 1) << log.Text();
  EXPECT_EQ(log.Text().find(kMarkerStart), std::string::npos);
}

}  // namespace
}  // namespace pellora::session

namespace pellora::session {
namespace {

// The join waits for this before it reports the agent as started.
TEST_F(SessionAgentLaunch, TheFirstRunsStartIsToldOnceWhetherItStartedOrNot) {
  std::vector<std::string> told;
  auto record = [&](const Status& s) { told.push_back(s.ok() ? "started" : "failed: " + s.error().text()); };
  ::testing::internal::CaptureStdout();
  LaunchRemoteControl("a@b.cc", {}, record, kWait);  // no agent installed
  InstallAgent("echo 'panic: again'\nexit 2\n");  // crashes: three runs
  LaunchRemoteControl("a@b.cc", {}, record, kWait);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].rfind("failed: ", 0), 0u) << told[0];
  EXPECT_NE(told[0].find("Drevik"), std::string::npos) << told[0];
  EXPECT_EQ(told[1], "started");
  EXPECT_EQ(RunTimes().size(), 3u);
}

}  // namespace
}  // namespace pellora::session
