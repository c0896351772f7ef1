// The Upgrader's command line, run as the built program: what each row of
// the table prints, which exit code it gives, and which rows set up logging.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Upgrader/command_line.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::PathExists;
using upgrader_test::ReadFile;
using upgrader_test::TempDir;

// The defaults describe a run that never started: if popen fails, code stays -1 and seconds stays
// 0, so neither an exit code check nor a minimum time check can pass by accident.
struct ProgramRun {
  std::string out;
  int code = -1;
  double seconds = 0;
};

// HOME points at the caller's directory, so the program's logs can be looked for there afterwards.
// Home and arguments go through the shell inside single quotes, so none of them may contain a
// single quote itself.
ProgramRun RunUpgrader(const std::string& home, const std::vector<std::string>& args) {
  std::string command = "env HOME='" + home + "' '" UPGRADER_BINARY "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  ProgramRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) run.out.append(buffer, n);
  // pclose waits for the command to end, so the time taken below covers the whole run, including
  // pauses after the last output. An end other than a normal exit gives -1.
  const int status = pclose(p);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// The cases pin the precedence between rows. A lone --cmd or update still earns the usage text,
// while the same two words in the wrong order are invalid. --help and --version count only as the
// sole argument.
TEST(UpgraderCommandLine, TableIsTestedInOrder) {
  using A = std::vector<std::string>;
  EXPECT_EQ(ParseCommandLine(A{"--version"}), Command::Version);
  EXPECT_EQ(ParseCommandLine(A{"--help"}), Command::Help);
  EXPECT_EQ(ParseCommandLine(A{}), Command::Usage);
  EXPECT_EQ(ParseCommandLine(A{"update"}), Command::Usage);
  EXPECT_EQ(ParseCommandLine(A{"--cmd"}), Command::Usage);
  EXPECT_EQ(ParseCommandLine(A{"--cmd", "update"}), Command::Update);
  EXPECT_EQ(ParseCommandLine(A{"--cmd", "update", "extra"}), Command::Update);
  EXPECT_EQ(ParseCommandLine(A{"update", "--cmd"}), Command::Invalid);
  EXPECT_EQ(ParseCommandLine(A{"--help", "extra"}), Command::Invalid);
  EXPECT_EQ(ParseCommandLine(A{"--version", "--version"}), Command::Invalid);
}

TEST(UpgraderCommandLine, QuickRowsPrintAndTouchNoFile) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  const Row rows[] = {
      {{"--version"}, "Upgrader version: 0.0.0.3\n", 0},
      {{"--help"}, "Usage: ./Upgrader --cmd update\n", 0},
      {{}, "Usage: ./Upgrader --cmd update\n", 1},
      {{"update"}, "Usage: ./Upgrader --cmd update\n", 1},
  };
  for (const Row& row : rows) {
    // Each row gets its own home, so a directory left by one row cannot make the last check fail
    // for another.
    TempDir home;
    const ProgramRun run = RunUpgrader(home.path(), row.args);
    SCOPED_TRACE(row.out);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.code, row.code);
    // The bound lies below the two seconds that an invalid command waits, so a row that wrongly
    // took that path would fail here.
    EXPECT_LT(run.seconds, 1.5);
    EXPECT_FALSE(PathExists(home / ".DrevikPellora"));
  }
}

TEST(UpgraderCommandLine, InvalidCommandWaitsTwoSecondsAfterLogging) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"update", "--cmd"}, std::vector<std::string>{"--help", "extra"}}) {
    TempDir home;
    const ProgramRun run = RunUpgrader(home.path(), args);
    EXPECT_EQ(run.out, "Invalid command\n");
    EXPECT_EQ(run.code, 1);
    EXPECT_GE(run.seconds, 2.0);
    EXPECT_TRUE(PathExists(home / ".DrevikPellora/Logs/upgrader.log"));
  }
}

TEST(UpgraderCommandLine, UpdateWithoutConfigurationEndsWithZero) {
  TempDir home;
  // The home is empty, so loading the info fails. That failure shows only in the log: the exit
  // code is still 0, and the run stops before it checks for updates.
  const ProgramRun run = RunUpgrader(home.path(), {"--cmd", "update", "extra"});
  EXPECT_EQ(run.code, 0);
  EXPECT_GE(run.seconds, 3.0);  // 2 s before the run, 1 s before the exit
  const std::string log = ReadFile(home / ".DrevikPellora/Logs/upgrader.log");
  EXPECT_NE(log.find("UPGRADE START"), std::string::npos) << log;
  EXPECT_NE(log.find("Error loading info: Application Error 800"), std::string::npos) << log;
  EXPECT_EQ(log.find("Checking for updates..."), std::string::npos) << log;
}

}  // namespace
}  // namespace pellora::upgrader
