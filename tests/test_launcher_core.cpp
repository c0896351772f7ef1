// The launcher's run sequence and start-up checks, driven with a web view
// double in a child process per case (the logger is one per process).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_deep_json.h"
#include "launcher/config/config_store.h"
#include "launcher/core/command_line.h"
#include "launcher/core/instance_check.h"
#include "launcher/core/instance_socket.h"
#include "launcher/core/run_sequence.h"
#include "launcher/install/installer.h"
#include "launcher/paths/paths.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace pellora;

namespace {

using test_files::ReadFile;

// What the doubles saw, written to a file so the parent can read it. The
// lookup writes from a task of its own, so every line goes through one lock.
struct Trace {
  std::mutex lock;
  std::ofstream out;
  explicit Trace(const fs::path& p) : out(p) {}
  // Callers join a whole line into one string before they pass it in. The lock covers a single
  // call, so a line written in several pieces could be mixed with another task's.
  Trace& operator<<(const std::string& text) {
    std::lock_guard guard(lock);
    out << text;
    return *this;
  }
};

struct FakeView : WebViewInterface {
  Trace& trace;
  bool failInit = false;
  bool throwInRun = false;
  explicit FakeView(Trace& t) : trace(t) {}
  Status BindFunction(const std::string& name, Callback) override {
    trace << "bind " + name + "\n";
    return {};
  }
  void Eval(const std::string&) override {}
  Status Initialize() override {
    trace << "init\n";
    if (failInit) return Error("no display here");
    return {};
  }
  void LoadURL(const std::string& url) override { trace << "load " + url + "\n"; }
  void Run() override {
    trace << "run\n";
    if (throwInRun) throw std::runtime_error("boom in a callback");
  }
  void SetHandler(Handler*) override {}
  void setTitle(const std::string&) override {}
  void ShowStatus(const StatusStrip&) override {}
  void HideStatus() override {}
  void RunOnMainLoop(std::function<void()> task) override { task(); }
  void HoldClose(bool, std::function<void(const char*)>) override {}
  void Close(const char*) override {}
  void Present(const std::string& launchToken, std::function<void(PresentOutcome)> done) override {
    trace << "present " + launchToken + "\n";
    done(PresentOutcome::BroughtToFront);
  }
  std::uint64_t Document() const override { return 0; }
  void SetBrowserOpener(std::function<void(const std::string&)>) override {}
};

struct Scenario {
  bool failInit = false;
  bool throwInRun = false;
  bool throwInBridge = false;
  bool otherInstance = false;  // answered by the single-instance check
  std::string domain = {};     // answered by the lookup
};

class RunSequence : public ::testing::Test {
 protected:
  // A process of this user with "/bin/Pellora" in its command line runs
  // beside every case: the run sequence's answer must come from the check
  // the test supplies, never from the processes on the machine.
  // It runs in a process group of its own, which goes whole afterwards (the
  // shell's sleep with it), on the null device so it holds no test output.
  static inline pid_t decoy = -1;
  static void SetUpTestSuite() {
    decoy = fork();
    if (decoy == 0) {
      // Both parent and child set the group. Whichever runs first, the group exists by the time
      // the parent goes on, so the later kill of the whole group finds it.
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
      // The ":" command does nothing but keep the path in the shell's command line. As a second
      // command it also stops the shell from replacing itself with sleep, which would lose that
      // text.
      execlp("sh", "sh", "-c", "sleep 600; : /bin/Pellora", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(decoy, decoy);
  }
  static void TearDownTestSuite() {
    // If fork failed, decoy is still -1: the kill would then go to process 1, and waitpid would
    // take any child.
    if (decoy > 0) {
      kill(-decoy, SIGKILL);
      waitpid(decoy, nullptr, 0);
    }
  }

  std::optional<test_files::TempDir> homeDir;
  fs::path home;
  void SetUp() override {
    homeDir.emplace("pellora-core");
    home = homeDir->path();
    fs::create_directories(home / ".DrevikPellora");
  }
  void TearDown() override { homeDir.reset(); }

  fs::path conf() const { return home / ".DrevikPellora/conf"; }
  std::string log() const { return ReadFile(home / ".DrevikPellora/Logs/support.log"); }
  std::string trace() const { return ReadFile(home / "trace"); }
  std::string err() const { return ReadFile(home / "stderr"); }

  // Saves in a child, so that HOME and paths::CONF stay as they were in the test process. The exit
  // status carries the result back.
  void SaveRecord(const CustomerInfo& record) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      paths::CONF = conf().string();
      _exit(SaveConfig(record).ok() ? 0 : 1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_EQ(WEXITSTATUS(ws), 0);
  }

  CustomerInfo LoadRecord() {
    LoadedConfig loaded = LoadConfig(conf().string());
    EXPECT_TRUE(loaded.status.ok()) << loaded.status.text();
    return loaded.record;
  }

  // Runs the launcher in a child; returns its exit status.
  int Launch(const std::vector<std::string>& args, const Scenario& s = {}) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a start that waits on something planted in HOME fails instead of hanging the suite
      setenv("HOME", home.c_str(), 1);
      fs::create_directories(home / "run");
      fs::permissions(home / "run", fs::perms::owner_all);
      setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
      const int errFd = ::open((home / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (errFd >= 0) ::dup2(errFd, 2);
      Trace trace(home / "trace");
      core::UiParts ui;
      ui.newWebView = [&](CustomerInfo&) {
        auto v = std::make_unique<FakeView>(trace);
        v->failInit = s.failInit;
        v->throwInRun = s.throwInRun;
        return std::unique_ptr<WebViewInterface>(std::move(v));
      };
      ui.attachBridge = [&](CustomerInfo&, WebViewInterface&, std::vector<core::ScriptFunction>& fns) {
        if (s.throwInBridge) throw std::runtime_error("bridge fault");
        fns.push_back({"getSystemOs", {}});
        fns.push_back({"consoleHandler", {}});
        return std::shared_ptr<void>();
      };
      ui.serviceDomain = [&](const std::string& server, const std::string& token,
                             const std::vector<std::string>& secrets) -> Result<std::string> {
        std::string kept;
        for (const std::string& s : secrets) kept += " " + s;
        trace << "lookup " + server + " " + token + " keeping out of its log:" + kept + "\n";
        return s.domain;
      };
      ui.launchUpdater = [&] { trace << "updater\n"; };
      ui.showStartFailure = [&](const std::string& sentence) { trace << "shown: " + sentence + "\n"; };
      ui.otherInstanceRunning = [&] {
        trace << "instance check\n";
        return s.otherInstance;
      };
      ui.waitForRunningInstance = std::chrono::milliseconds(300);  // the launcher waits 5 s
      int code = core::RunLauncher(args, ui);
      trace.out.flush();
      std::fflush(nullptr);
      _exit(code);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
};

const std::string kNotInstalled =
    "Pellora is not set up for this user: install it with the install script of the Pellora bundle "
    "(./install --help tells how).\n";
const std::string kOtherPath =
    "Pellora's configuration is not for the join page: install it again with the install script of the "
    "Pellora bundle (./install --help tells how).\n";

// A record with server, path and token, enough to reach the page. The token has "&", a blank and
// "+", so a missing escape would change the address; digest and session key are the secrets
// expected in the lookup's trace.
CustomerInfo JoinableRecord() {
  CustomerInfo r;
  r.WebServer = "support.test:8443";
  r.PathForPellora = "pellora";
  r.PelloraToken = "tok&en +1";
  r.Name = "Ann";
  r.SessionDigest = "digest-1";
  r.ActiveSessionKey = "key-2";
  return r;
}

}  // namespace

TEST_F(RunSequence, FirstStartCreatesPrivateEmptyConfigAndStopsAtPathGate) {
  EXPECT_EQ(Launch({}), 0);
  std::string text = log();
  EXPECT_EQ(text.find("\tINFO\t\n"), text.find("\tINFO\t"));  // starts with the header entry
  EXPECT_NE(text.find("Product Name:    Pellora"), std::string::npos);
  EXPECT_NE(text.find("APP START"), std::string::npos);
  EXPECT_NE(text.find("Config not found \u2014 creating default: Application Error 800"), std::string::npos);
  // No file, so nothing of it to keep.
  EXPECT_EQ(text.find("Unreadable configuration kept"), std::string::npos) << text;
  EXPECT_EQ(text.find("Could not keep the unreadable configuration"), std::string::npos) << text;
  EXPECT_NE(text.find("Non-default path for Pellora detected: \n"), std::string::npos);
  EXPECT_NE(text.find("APP CLOSE"), std::string::npos);
  EXPECT_EQ(trace().find("init"), std::string::npos) << "no window without the path";
  struct stat st {};
  ASSERT_EQ(stat(conf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadRecord(), CustomerInfo{});
  EXPECT_EQ(err(), kNotInstalled);
  // Started from the menu, the customer has no terminal: the same sentence
  // is shown and logged.
  EXPECT_NE(trace().find("shown: " + kNotInstalled), std::string::npos) << trace();
  EXPECT_NE(text.find(kNotInstalled), std::string::npos);
}

TEST_F(RunSequence, PathGateSaysOnTheTerminalWhatToDo) {
  struct Case {
    const char* what;
    std::string path;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"installation never completed", "", kNotInstalled},
      {"record of another page", "other path", kOtherPath},
      {"case differs", "Pellora", kOtherPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CustomerInfo record = JoinableRecord();
    record.PathForPellora = c.path;
    SaveRecord(record);
    EXPECT_EQ(Launch({}), 0);
    EXPECT_EQ(err(), c.said);
    EXPECT_EQ(err().find("other path"), std::string::npos) << "the record's value stays in the log";
    EXPECT_EQ(trace().find("init"), std::string::npos);
  }
}

// Opening a FIFO for reading normally blocks until someone writes to it, so the file type has to
// be checked without such an open. The FIFO is neither read nor replaced, and the run ends with
// status 0.
TEST_F(RunSequence, ConfThatIsAFifoEndsTheStartAtOnceInsteadOfWaiting) {
  ASSERT_EQ(::mkfifo(conf().c_str(), 0600), 0);
  EXPECT_EQ(Launch({}), 0);
  std::string text = log();
  EXPECT_NE(text.find("Error reading configuration file: " + conf().string() + " is not a regular file"),
            std::string::npos) << text;
  EXPECT_NE(text.find("Fatal: cannot create config: error creating file: " + conf().string() +
                      " is not a regular file; remove it"), std::string::npos) << text;
  EXPECT_EQ(trace().find("init"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(lstat(conf().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RunSequence, NormalStartResealsRecordLoadsPageAndStartsUpgrader) {
  CustomerInfo record = JoinableRecord();
  SaveRecord(record);
  // The sealed bytes are kept for comparison: after the run they must differ although the record
  // read from them is equal.
  std::string before = ReadFile(conf());
  EXPECT_EQ(Launch({}, Scenario{.domain = "custom.test"}), 0);
  std::string t = trace();
  EXPECT_NE(t.find("lookup support.test:8443 tok&en +1 keeping out of its log: digest-1 key-2\n"), std::string::npos) << t;
  EXPECT_LT(t.find("init\n"), t.find("bind getSystemOs\nbind consoleHandler\n"));
  EXPECT_LT(t.find("lookup"), t.find("bind getSystemOs")) << "the domain is known before the page address";
  // One search for the joined lines proves that load, run and updater follow each other directly.
  // The token "tok&en +1" appears as "tok%26en+%2B1", and the host is the looked-up domain in
  // place of support.test:8443.
  EXPECT_NE(t.find("load https://custom.test/pellora?pellora_token=tok%26en+%2B1\nrun\nupdater\n"), std::string::npos) << t;
  // rfind with position 0 can match at the very start only, so this is a "starts with" test.
  EXPECT_EQ(t.rfind("instance check\n", 0), 0u) << "the check comes before everything else: " << t;
  // Re-sealed under a fresh nonce, same record; the custom domain is not saved.
  EXPECT_NE(ReadFile(conf()), before);
  EXPECT_EQ(LoadRecord(), record);
  std::string text = log();
  EXPECT_NE(text.find("Loading URL: https://custom.test/pellora?pellora_token=[REDACTED]"), std::string::npos);
  EXPECT_NE(text.find("Webview Run() loop completed"), std::string::npos);
  EXPECT_EQ(text.find("tok&en"), std::string::npos) << "the token never reaches the log";
}

TEST_F(RunSequence, AnotherInstanceExitsOneBeforeAppStart) {
  SaveRecord(JoinableRecord());
  EXPECT_EQ(Launch({}, Scenario{.otherInstance = true}), 1);
  std::string text = log();
  EXPECT_NE(text.find("Product Name:    Pellora"), std::string::npos) << "the log is set up first";
  EXPECT_NE(text.find("Another instance is already running. Exiting"), std::string::npos);
  EXPECT_EQ(text.find("APP START"), std::string::npos);
  EXPECT_EQ(text.find("APP CLOSE"), std::string::npos);
  EXPECT_EQ(trace(), "instance check\n");
  // Nobody answers here: the customer is told so on the terminal.
  EXPECT_EQ(err().rfind("Pellora is already running; its window could not be brought to the front (", 0), 0u)
      << err();
  EXPECT_NE(text.find("Could not bring the running window to the front: "), std::string::npos);
}

TEST_F(RunSequence, ASecondStartHandsOverItsTokenAndSaysWhatHappened) {
  // This process plays the running launcher, in the runtime directory that
  // Launch gives the second start.
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  std::mutex mutex;
  std::vector<std::string> tokens;
  PresentOutcome answer = PresentOutcome::BroughtToFront;
  auto listener = core::InstanceListener::Start([&](const std::string& token) {
    std::lock_guard lock(mutex);
    tokens.push_back(token);
    return answer;
  });
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(listener.ok()) << listener.error().text();

  struct Case {
    PresentOutcome outcome;
    std::string said;
  };
  const Case cases[] = {
      {PresentOutcome::BroughtToFront, "Pellora is already running: its window has been brought to the front.\n"},
      {PresentOutcome::AskedForAttention,
       "Pellora is already running: the desktop did not bring its window to the front, but was asked to point it "
       "out (look in the task bar or the notifications).\n"},
      {PresentOutcome::WindowClosed,
       "Pellora is already running, but its window has been closed and it is ending: start Pellora again in a "
       "moment.\n"},
  };
  // The start the desktop made for the customer's click carries its token.
  setenv("DESKTOP_STARTUP_ID", "xfce4/Pellora/77-0-host_TIME4242", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    {
      std::lock_guard lock(mutex);
      tokens.clear();
      answer = c.outcome;
    }
    EXPECT_EQ(Launch({}, Scenario{.otherInstance = true}), 1);
    EXPECT_EQ(err(), c.said);
    std::lock_guard lock(mutex);
    EXPECT_EQ(tokens, std::vector<std::string>{"xfce4/Pellora/77-0-host_TIME4242"});
  }
  unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_NE(log().find("Another instance is already running. Exiting"), std::string::npos);
  EXPECT_EQ(log().find("TIME4242"), std::string::npos) << "the token stays out of the log";
}

// With no token there is nothing to look up. The page comes from the configured server, port
// included, and the address has no query.
TEST_F(RunSequence, LookupSkippedWithoutToken) {
  CustomerInfo record = JoinableRecord();
  record.PelloraToken.clear();
  SaveRecord(record);
  EXPECT_EQ(Launch({}), 0);
  EXPECT_EQ(trace().find("lookup"), std::string::npos);
  EXPECT_NE(trace().find("load https://support.test:8443/pellora\n"), std::string::npos);
}

// An exception out of the main loop is caught and logged with its text. The start still ends with
// status 0 and the closing entry, but the updater belongs to a loop that ended normally.
TEST_F(RunSequence, FaultInMainLoopIsReportedWithoutUpgrader) {
  SaveRecord(JoinableRecord());
  EXPECT_EQ(Launch({}, Scenario{.throwInRun = true}), 0);
  std::string text = log();
  EXPECT_NE(text.find("PANIC in webview.Run(): boom in a callback"), std::string::npos);
  EXPECT_EQ(text.find("Webview Run() loop completed"), std::string::npos);
  EXPECT_NE(text.find("APP CLOSE"), std::string::npos);
  EXPECT_EQ(trace().find("updater"), std::string::npos);
}

TEST_F(RunSequence, InitializationErrorEndsWithoutPage) {
  SaveRecord(JoinableRecord());
  EXPECT_EQ(Launch({}, Scenario{.failInit = true}), 0);
  EXPECT_NE(log().find("WebView initialization error: no display here"), std::string::npos);
  EXPECT_EQ(err(), "WebView initialization error: no display here\n");
  EXPECT_NE(trace().find("shown: WebView initialization error: no display here\n"), std::string::npos);
  EXPECT_EQ(trace().find("run"), std::string::npos);
}

// Nothing around the bridge step handles this exception by itself, so it leaves the run sequence.
// The closing entry must be written all the same and the process must still end with 0, not by a
// signal.
TEST_F(RunSequence, OtherFaultIsCaughtByCrashGuardAfterCloseMarker) {
  SaveRecord(JoinableRecord());
  EXPECT_EQ(Launch({}, Scenario{.throwInBridge = true}), 0);
  std::string text = log();
  EXPECT_NE(text.find("APP CLOSE"), std::string::npos);
  EXPECT_EQ(trace().find("run"), std::string::npos);
}

// Forty x's are not a sealed record. The bytes must survive unchanged under ".bad", readable by
// the owner alone, before an empty record takes their place.
TEST_F(RunSequence, UnreadableConfigIsKeptBesideBeforeBeingReplaced) {
  const std::string garbage(40, 'x');
  { std::ofstream(conf(), std::ios::binary) << garbage; }
  EXPECT_EQ(Launch({}), 0);
  EXPECT_EQ(ReadFile(conf().string() + ".bad"), garbage);
  struct stat st {};
  ASSERT_EQ(stat((conf().string() + ".bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(log().find("Unreadable configuration kept as " + conf().string() + ".bad"), std::string::npos);
  EXPECT_EQ(LoadRecord(), CustomerInfo{});
}

// Options are matched by exact case, and --install on its own is refused. The log is looked for
// before the last launch, so the check covers just the three failing ones. That last launch shows
// that --version ignores a further argument.
TEST_F(RunSequence, CommandLineErrorsExitOneWithoutLog) {
  EXPECT_EQ(Launch({"--Version"}), 1);
  EXPECT_EQ(Launch({"-v"}), 1);
  EXPECT_EQ(Launch({"--install"}), 1);
  EXPECT_FALSE(fs::exists(home / ".DrevikPellora/Logs/support.log"));
  EXPECT_EQ(Launch({"--version", "extra"}), 0);
}

// A readable record is enough for --update to finish, with status 0 and before the normal start
// begins.
TEST_F(RunSequence, UpdateWithReadableConfigEndsAtOnce) {
  SaveRecord(JoinableRecord());
  EXPECT_EQ(Launch({"--update"}), 0);
  EXPECT_NE(log().find("Update requested via CLI"), std::string::npos);
  EXPECT_EQ(log().find("APP START"), std::string::npos);
}

TEST_F(RunSequence, UpdateWithoutConfigFallsThroughToNormalRunWithOneHeader) {
  EXPECT_EQ(Launch({"--update"}), 0);
  std::string text = log();
  EXPECT_NE(text.find("Application Error 800 Config not found \u2014 creating default"), std::string::npos);
  EXPECT_NE(text.find("APP START"), std::string::npos);
  // The update path has already opened the log when the normal run takes over. Searching again
  // from one past the first header shows that it was not written twice.
  size_t first = text.find("Product Name:");
  EXPECT_EQ(text.find("Product Name:", first + 1), std::string::npos);
}

// Each line holds user, PID and command, and 100 stands for the asking process. With 100 in the
// listing the answer is 0, with 200 it is 200. The user must match in full, because two accounts
// may share their first 8 characters.
TEST(InstanceCheck, OnlyOtherProcessesOfTheSameWholeUserCount) {
  const std::string user = "pellora-customer-with-long-name";
  struct Case {
    std::string listing;
    pid_t expected;
  } cases[] = {
      {user + " 100 /home/u/.DrevikPellora/bin/Pellora", 0},          // own process
      {user + " 200 /home/u/.DrevikPellora/bin/Pellora", 200},        // another one
      {"pellora-customer-other 300 /x/bin/Pellora", 0},               // same first 8 characters
      {"pellora- 300 /x/bin/Pellora", 0},                              // a cut name
      {"lonely", 0},                                                   // one field
      {user + " abc /x/bin/Pellora", 0},                               // no PID
      {"someone 5 /x/bin/Pellora\n" + user + " 6 /x/bin/Pellora", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(core::FindOtherInstance(c.listing, user, 100), c.expected) << c.listing;
  // The listing has to ask for a user column 256 wide: a shortened name would not equal the full
  // one, and a running launcher would be missed.
  EXPECT_NE(std::string(core::kInstanceListCommand).find("user:256"), std::string::npos);
}

// Members are applied in file order and repeated names are kept, so the last one that maps to a
// field decides: "DC" and "myDC" both set DC. Language becomes "en" although no member names it;
// an empty object, tested below, leaves it empty.
TEST(InstallerArgs, NameTestsInOrderAndLaterMemberWins) {
  auto members = install::ParseArgs(
      R"({"WebServer":"h","PelloraToken":"t","pathForPellora":"pellora","DC":"eu","myDC":"in","other":5})");
  ASSERT_TRUE(members.ok()) << members.error().text();
  CustomerInfo r = install::RecordFromArgs(*members);
  EXPECT_EQ(r.WebServer, "h");
  EXPECT_EQ(r.PelloraToken, "t");
  EXPECT_EQ(r.PathForPellora, "pellora");
  EXPECT_EQ(r.DC, "in") << "myDC comes later in the file";
  EXPECT_EQ(r.Language, "en");

  auto reversed = install::ParseArgs(R"({"myDC":"in","DC":"eu","DC":"jp"})");
  ASSERT_TRUE(reversed.ok());
  EXPECT_EQ(install::RecordFromArgs(*reversed).DC, "jp");

  // Values that are not strings are stored as their compact JSON text.
  auto nested = install::ParseArgs(R"({"WebServer":{"a":[1,2]},"DC":true})");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(install::RecordFromArgs(*nested).WebServer, R"({"a":[1,2]})");
  EXPECT_EQ(install::RecordFromArgs(*nested).DC, "true");

  // Values nested 200000 deep are accepted but stored in the shortened form, and the member after
  // them is still read.
  for (const auto& [deep, shown] : {std::pair{deep_json::Arrays(), deep_json::ShownArrays()},
                                    std::pair{deep_json::Objects(), deep_json::ShownObjects()}}) {
    auto deepArgs = install::ParseArgs(R"({"WebServer":)" + deep + R"(,"DC":"eu"})");
    ASSERT_TRUE(deepArgs.ok()) << deepArgs.error().text();
    EXPECT_EQ(install::RecordFromArgs(*deepArgs).WebServer, shown);
    EXPECT_EQ(install::RecordFromArgs(*deepArgs).DC, "eu");
  }
}

// null passes like an empty object; other values that are not objects are errors, even when they
// are valid JSON.
TEST(InstallerArgs, EmptyNullAndNonObjects) {
  EXPECT_EQ(install::RecordFromArgs(*install::ParseArgs("{}")).Language, "");
  EXPECT_TRUE(install::ParseArgs("null").ok());
  EXPECT_FALSE(install::ParseArgs("[1,2]").ok());
  EXPECT_FALSE(install::ParseArgs("not json").ok());
  EXPECT_FALSE(install::ParseArgs("\"text\"").ok());
}

// The JSON library's own messages quote the last text read, which here would be part of a token.
// The rows fail in three ways: a missing comma, a value without quotes, and a number too large for
// a double.
TEST(InstallerArgs, ParseErrorsNeverQuoteTheFile) {
  for (const char* text : {R"({"PelloraToken":"SECRET-77" "DC":"eu"})", R"({"PelloraToken":SECRET-77})",
                           R"({"PelloraToken":123456789012345678901234567890e999999})"}) {
    auto parsed = install::ParseArgs(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().text().find("SECRET-77"), std::string::npos) << parsed.error().text();
    EXPECT_EQ(parsed.error().text().find("1234567890"), std::string::npos) << parsed.error().text();
  }
}
