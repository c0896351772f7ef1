// One agent for the customer: the agent started before, in this run or
// recorded by an earlier one, is stopped when a new one starts, and only it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/session/agent_record.h"
#include "launcher/session/one_agent.h"
#include "test_session_support.h"

namespace {

using namespace pellora;
using namespace pellora::session;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

class OneAgent : public session_test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(home() / ".DrevikPellora");
  }
  static process::Child Start(const std::string& script) {
    process::Command c;
    c.argv = {"/bin/sh", "-c", script};
    c.out = c.err = process::Stream::Null;  // a sleep left behind holds no test output open
    auto child = process::Spawn(c);
    EXPECT_TRUE(child.ok());
    // Lets the shell set its trap before it is signalled.
    std::this_thread::sleep_for(milliseconds(200));
    return std::move(*child);
  }
  static bool Runs(pid_t pid) { return ProcessStartTime(pid).has_value(); }
};

TEST_F(OneAgent, TheAgentAnEarlierRunRecordedIsStoppedAndOnlyThatOne) {
  struct Case {
    const char* what;
    const char* script;
    unsigned long long startOffset;  // added to the real start time in the record
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"recorded", "exec sleep 60", 0, true},
      {"ignores SIGTERM", "trap '' TERM; while :; do sleep 0.1; done", 0, true},
      {"the ID now belongs to another program", "exec sleep 60", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session_test::LogSince log;
    process::Child earlier = Start(c.script);
    const pid_t pid = earlier.pid();
    ASSERT_TRUE(WriteAgentRecord({pid, *ProcessStartTime(pid) + c.startOffset}).ok());
    (void)TakeAgentTurn(milliseconds(500));
    EXPECT_EQ(!Runs(pid), c.stopped);
    EXPECT_EQ(log.Count("INFO", "Stopped the agent started before (process " + std::to_string(pid) + ")"),
              c.stopped ? 1 : 0)
        << log.Text();
    EXPECT_FALSE(ReadAgentRecord().has_value()) << "the record outlived the agent it names";
    if (!c.stopped) ::kill(pid, SIGKILL);
    (void)earlier.Wait();
  }
}

TEST_F(OneAgent, ALaunchOvertakenByALaterJoinStartsNothingAndItsAgentIsStopped) {
  process::Command sleeper;
  sleeper.argv = {"/bin/sh", "-c", "exec sleep 60"};
  const uint64_t first = TakeAgentTurn();
  auto started = SpawnAgentFor(first, sleeper);
  ASSERT_TRUE(started && started->ok());
  const pid_t pid = (*started)->pid();
  EXPECT_EQ(ReadAgentRecord()->pid, pid);

  session_test::LogSince log;
  const uint64_t second = TakeAgentTurn(milliseconds(500));
  // Its launch reaps it, as the launch task would.
  EXPECT_TRUE((*started)->Wait().ok());
  EXPECT_EQ(log.Count("INFO", "Stopped the agent started before (process " + std::to_string(pid) + ")"), 1);
  // The first launch's restart after a crash would start a second agent.
  EXPECT_FALSE(SpawnAgentFor(first, sleeper).has_value());

  auto current = SpawnAgentFor(second, sleeper);
  ASSERT_TRUE(current && current->ok());
  EXPECT_EQ(ReadAgentRecord()->pid, (*current)->pid());
  ::kill((*current)->pid(), SIGKILL);
  (void)(*current)->Wait();
  AgentEnded(second, (*current)->pid());
  EXPECT_FALSE(ReadAgentRecord().has_value());
}

}  // namespace
