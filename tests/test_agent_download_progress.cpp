// What an agent update tells the window: the size the fetch tool announces,
// the download's progress, the stages, and the cause of a failure.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "launcher/agent/agent_update.h"
#include "launcher/agent/announced_size.h"
#include "launcher/agent/console_tee.h"
#include "launcher/agent/fetch_runner.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::AnnouncedSize;
using std::chrono::milliseconds;

TEST(AnnouncedSize, ReadFromWhatWgetAndCurlPrint) {
  const std::string curlHead =
      "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
      "                                 Dload  Upload   Total   Spent    Left  Speed\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // as the pipe hands them over
    long long bytes;
  };
  const std::vector<Case> cases = {
      {"wget", {"HTTP request sent, awaiting response... 200 OK\nLength: 501807 (490K) [application/gzip]\n"}, 501807},
      {"wget, line split across reads", {"Len", "gth: 12", "34 (1K)\nSaving to: x\n"}, 1234},
      {"wget without a size", {"Length: unspecified [application/gzip]\n"}, -1},
      {"wget after a redirect", {"Length: 0 [text/html]\nLocation: https://x/y [following]\nLength: 900 [a/b]\n"}, 900},
      {"nothing yet", {"Connecting to 127.0.0.1:4443... connected.\n"}, -1},
      {"curl, bytes", {curlHead, "\r  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0",
                       "\r 41 99000   41 40600    0     0  1000k      0 --:--:-- --:--:-- --:--:-- 1000k"}, 99000},
      {"curl, kibibytes", {curlHead + "\r100 2929k  100 2929k    0     0   604M      0 --:--:-- --:--:-- --:--:--  715M\n"},
       2929LL * 1024},
      {"curl, size not known yet", {curlHead + "\r  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0"}, -1},
      {"a line of no tool", {"Total 12 of something\n"}, -1},
  };
  for (const Case& c : cases) {
    AnnouncedSize size;
    for (const auto& p : c.pieces) size.Feed(p);
    size.Feed("\n");
    EXPECT_EQ(size.bytes(), c.bytes) << c.what;
  }
}

TEST(ConsoleTee, WritesThroughAndKeepsTheLastLine) {
  std::ostringstream console;
  pellora::agent::ConsoleTee tee(console);
  tee << "Processing update (0.10 MB):\n" << "\r[====    ]  50%" << "\r[========] 100%";
  EXPECT_EQ(tee.lastLine(), "[========] 100%");
  tee << "\nProcessing complete.\n" << "Error writing file: write x: No space left on device\n";
  tee.flush();
  EXPECT_EQ(tee.lastLine(), "Error writing file: write x: No space left on device");
  EXPECT_EQ(console.str(), "Processing update (0.10 MB):\n\r[====    ]  50%\r[========] 100%\nProcessing complete.\n"
                           "Error writing file: write x: No space left on device\n");
}

class AgentDownloadProgress : public TempDirTest {};

TEST_F(AgentDownloadProgress, TheFileGrowsAgainstTheSizeTheToolAnnounced) {
  const std::string file = (root_ / "update.tar.gz").string();
  struct Case {
    const char* what;
    bool wgetLog;  // messages in a log of the runner's (--output-file=), followed as it grows
    std::vector<std::string> argv;
    const char* passedOn;
  } cases[] = {
      {"messages on standard error", false,
       {"/bin/sh", "-c",
        "echo 'Length: 10 (10) [application/gzip]' >&2; printf 12345 > \"$1\"; sleep 0.6; "
        "printf 67890 >> \"$1\"; echo saved >&2",
        "sh", file},
       "Length: 10 (10) [application/gzip]\nsaved\n"},
      {"wget's log", true,
       {"/bin/sh", "-c",
        "log=${1#--output-file=}; echo 'Length: 10 (10) [application/gzip]' > \"$log\"; "
        "printf 12345 > \"$0\"; sleep 0.6; printf 67890 >> \"$0\"",
        file, "https://example.invalid/agent.tar.gz"},
       "Length: 10 (10) [application/gzip]\n"},  // passed on once the run ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pellora::agent::FetchCommand cmd;
    cmd.tool = c.wgetLog ? "wget" : "test";
    cmd.redirectsByRunner = c.wgetLog;
    cmd.argv = c.argv;
    pellora::agent::DownloadBounds bounds;
    bounds.window = milliseconds(5000);
    std::vector<std::pair<long long, long long>> seen;
    ::testing::internal::CaptureStderr();
    pellora::Status st = pellora::agent::RunDownloadCommand(
        cmd, file, bounds, [&](long long written, long long announced) { seen.push_back({written, announced}); });
    const std::string passedOn = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st.ok()) << st.error().text();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (std::pair<long long, long long>{10, 10}));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::pair<long long, long long>{5, 10}) != seen.end())
        << ::testing::PrintToString(seen);
    // The tool's own messages still reach the launcher's standard error.
    EXPECT_EQ(passedOn, c.passedOn);
  }
}

// Records what an update reports.
class Recorder : public pellora::agent::UpdateObserver {
 public:
  void Checking() override { events.push_back("checking"); }
  void Downloading(long long, long long) override { events.push_back("downloading"); }
  void Installing() override { events.push_back("installing"); }
  void UpdateFailed(pellora::agent::UpdateFailure f, const std::string& cause) override {
    failure = f;
    events.push_back("failed: " + cause);
  }
  std::vector<std::string> events;
  std::optional<pellora::agent::UpdateFailure> failure;
};

TEST_F(AgentDownloadProgress, AnUpdateWithoutAFetchToolSaysSo) {
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", root_.c_str(), 1);  // neither wget nor curl here
  Recorder r;
  ::testing::internal::CaptureStdout();
  pellora::agent::DoUpdate("127.0.0.1:1", root_.string(), &r);
  (void)::testing::internal::GetCapturedStdout();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.events, (std::vector<std::string>{"checking",
                                                "failed: neither wget nor curl was found on the search path"}));
  EXPECT_EQ(r.failure, pellora::agent::UpdateFailure::NoFetchTool);
}

}  // namespace
