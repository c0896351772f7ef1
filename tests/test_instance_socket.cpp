// The running launcher's socket for later starts: a request with its launch
// token reaches the window's presenter and is answered with the outcome;
// nothing outside the line protocol is acted on; the socket lives in a private
// directory and nothing planted in its place is used or removed.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/instance_socket.h"
#include "launcher/core/launch_token.h"
#include "launcher/core/window_presenter.h"
#include "test_bridge_support.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace pellora::core {
namespace {

class InstanceSocket : public ::testing::Test {
 public:
  std::optional<test_files::TempDir> runtimeDir;
  fs::path runtime;
  void SetUp() override {
    runtimeDir.emplace("pellora-socket");
    runtime = runtimeDir->path();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    runtimeDir.reset();
    unsetenv("XDG_RUNTIME_DIR");
  }
  fs::path dir() const { return runtime / kInstanceDirName; }
  fs::path socket() const { return dir() / kInstanceSocketName; }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// A presenter that counts its calls and brings the window forward.
Presenter Counting(std::atomic<int>& presented) {
  return [&presented](const std::string&) -> std::optional<PresentOutcome> {
    ++presented;
    return PresentOutcome::BroughtToFront;
  };
}

// A connection of its own to the listener's socket: sends `request`, returns
// what came back before the listener closed it.
std::string Exchange(const fs::path& socket, std::string_view request) {
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  std::string reply;
  if (::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::write(raw, request.data(), request.size()) == ssize_t(request.size()) && ::shutdown(raw, SHUT_WR) == 0) {
    char buffer[64];
    for (ssize_t n; (n = ::read(raw, buffer, sizeof buffer)) > 0;) reply.append(buffer, size_t(n));
  }
  ::close(raw);
  return reply;
}

TEST_F(InstanceSocket, ASecondStartsRequestReachesThePresenterOfTheRunningOne) {
  std::atomic<int> presented = 0;
  auto listener = InstanceListener::Start(Counting(presented));
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  EXPECT_EQ(Mode(dir()), 0700u);
  EXPECT_EQ(Mode(socket()), 0600u);
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket())));

  for (int i = 1; i <= 2; ++i) {
    Result<PresentOutcome> asked = AskRunningInstanceToPresent("");
    ASSERT_TRUE(asked.ok()) << asked.error().text();
    EXPECT_EQ(*asked, PresentOutcome::BroughtToFront);
    EXPECT_EQ(presented, i);
  }
  ASSERT_LT(socket().string().size(), sizeof(sockaddr_un::sun_path));
  // A connection that says something else, or nothing, presents nothing and
  // is closed without an answer.
  for (std::string_view request : {"quit\n", ""}) EXPECT_EQ(Exchange(socket(), request), "") << request;
  EXPECT_EQ(presented, 2);

  listener->reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket()))) << "the socket goes with the listener";
}

// A launcher still starting has no socket yet: a second start waits for
// one as long as it is told, and takes one that comes in that time.
TEST_F(InstanceSocket, ASecondStartWaitsForTheSocketAsLongAsItIsTold) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AskRunningInstanceToPresent("", 300ms).ok());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2300ms);

  std::atomic<int> presented = 0;
  std::unique_ptr<InstanceListener> listener;
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    if (auto started = InstanceListener::Start(Counting(presented))) listener = std::move(*started);
  });
  Result<PresentOutcome> asked = AskRunningInstanceToPresent("", 10s);
  late.join();
  ASSERT_TRUE(listener != nullptr);
  ASSERT_TRUE(asked.ok()) << asked.error().text();
  EXPECT_EQ(*asked, PresentOutcome::BroughtToFront);
  EXPECT_EQ(presented, 1);
}

TEST_F(InstanceSocket, TheLaunchTokenAndTheOutcomeCrossTheSocket) {
  std::mutex mutex;
  std::vector<std::string> tokens;
  std::optional<PresentOutcome> answer;
  auto listener = InstanceListener::Start([&](const std::string& token) {
    std::lock_guard lock(mutex);
    tokens.push_back(token);
    return answer;
  });
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  const std::string longest(kMaxLaunchTokenSize, 'x');
  struct Case {
    std::string token;
    std::optional<PresentOutcome> answer;
  };
  const Case cases[] = {
      {"", PresentOutcome::BroughtToFront},
      {"gnome-shell/Pellora/2041-0-host_TIME1234567", PresentOutcome::BroughtToFront},
      {"e1a4c9de-3b1f-4f0c-9a0e-6b1d2c3f4a5b", PresentOutcome::AskedForAttention},
      {longest, PresentOutcome::WindowClosed},
      {"tok", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    {
      std::lock_guard lock(mutex);
      tokens.clear();
      answer = c.answer;
    }
    Result<PresentOutcome> asked = AskRunningInstanceToPresent(c.token);
    if (c.answer) {
      ASSERT_TRUE(asked.ok()) << asked.error().text();
      EXPECT_EQ(*asked, *c.answer);
    } else {
      ASSERT_FALSE(asked.ok());
      EXPECT_EQ(asked.error().text(), "the running launcher did not answer");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(tokens, std::vector<std::string>{c.token});
  }
}

TEST_F(InstanceSocket, ARequestOutsideTheProtocolPresentsNothing) {
  std::atomic<int> presented = 0;
  auto listener = InstanceListener::Start(Counting(presented));
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  ASSERT_LT(socket().string().size(), sizeof(sockaddr_un::sun_path));
  const std::string tooLong(kMaxLaunchTokenSize + 1, 'x');
  const std::string_view refused[] = {
      "present",                  // no line end
      "present \n",               // a blank and no token
      "present  tok\n",           // two blanks
      "present tok en\n",         // a blank inside the token
      "present tok\ten\n",        // a control character
      "present t\xc3\xb6k\n",     // beyond ASCII
      "presenttok\n",             // no blank
  };
  for (std::string_view request : refused) EXPECT_EQ(Exchange(socket(), request), "") << request;
  EXPECT_EQ(Exchange(socket(), "present " + tooLong + "\n"), "");
  EXPECT_EQ(presented, 0);
  // A second start never sends what the running one would refuse.
  for (const std::string& token : {std::string("tok en"), tooLong}) {
    Result<PresentOutcome> asked = AskRunningInstanceToPresent(token);
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error().text(), "the launch token is not usable");
  }
  EXPECT_EQ(presented, 0);
  EXPECT_EQ(Exchange(socket(), "present tok\n"), "presented\n");
  EXPECT_EQ(presented, 1);
}

TEST(LaunchToken, TheEnvironmentsTokenIsTakenWhenUsable) {
  struct Case {
    const char* xdg;      // XDG_ACTIVATION_TOKEN, nullptr for unset
    const char* startup;  // DESKTOP_STARTUP_ID
    std::string taken;
  };
  const std::string tooLong(kMaxLaunchTokenSize + 1, 'x');
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"wl-token-1", nullptr, "wl-token-1"},
      {nullptr, "xfce4/Pellora/1-2-host_TIME99", "xfce4/Pellora/1-2-host_TIME99"},
      {"wl-token-1", "x11-id_TIME5", "wl-token-1"},
      {"", "x11-id_TIME5", "x11-id_TIME5"},
      {"bad token", "x11-id_TIME5", "x11-id_TIME5"},
      {tooLong.c_str(), nullptr, ""},
      {nullptr, "line\nbreak", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.startup ? c.startup : "(unset)"));
    if (c.xdg) setenv("XDG_ACTIVATION_TOKEN", c.xdg, 1);
    else unsetenv("XDG_ACTIVATION_TOKEN");
    if (c.startup) setenv("DESKTOP_STARTUP_ID", c.startup, 1);
    else unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(LaunchTokenFromEnvironment(), c.taken);
  }
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(InstanceSocket, ASocketLeftByACrashedLauncherIsReplaced) {
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms::owner_all);
  // Bound and never removed, as a killed launcher leaves it.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket().string().size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket().c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  std::atomic<int> presented = 0;
  auto listener = InstanceListener::Start(Counting(presented));
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  EXPECT_TRUE(AskRunningInstanceToPresent("").ok());
  EXPECT_EQ(presented, 1);
}

TEST_F(InstanceSocket, NoPlaceOthersCouldReachOrPlantIsUsed) {
  struct Case {
    const char* what;
    std::function<void(const InstanceSocket&)> plant;
    std::string refusal;  // part of the error
    std::function<bool(const InstanceSocket&)> untouched;
  };
  const std::vector<Case> cases = {
      {"no runtime directory", [](const InstanceSocket&) { unsetenv("XDG_RUNTIME_DIR"); },
       "XDG_RUNTIME_DIR is not set", nullptr},
      {"relative runtime directory", [](const InstanceSocket&) { setenv("XDG_RUNTIME_DIR", "run", 1); },
       "XDG_RUNTIME_DIR is not set to an absolute path", nullptr},
      {"runtime directory open to all",
       [](const InstanceSocket& t) { fs::permissions(t.runtime, fs::perms::all); }, "is open to other users",
       [](const InstanceSocket& t) { return !fs::exists(t.dir()); }},
      {"link in place of the directory",
       [](const InstanceSocket& t) {
         fs::create_directories(t.runtime / "elsewhere");
         fs::permissions(t.runtime / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(t.runtime / "elsewhere", t.dir());
       },
       "is not a directory", [](const InstanceSocket& t) { return fs::is_empty(t.runtime / "elsewhere"); }},
      {"directory others may enter",
       [](const InstanceSocket& t) {
         fs::create_directories(t.dir());
         fs::permissions(t.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
       },
       "is open to other users", [](const InstanceSocket& t) { return fs::is_empty(t.dir()); }},
      {"file in place of the socket",
       [](const InstanceSocket& t) {
         fs::create_directories(t.dir());
         fs::permissions(t.dir(), fs::perms::owner_all);
         std::ofstream(t.socket()) << "mine";
       },
       "is not a socket",
       [](const InstanceSocket& t) {
         std::ifstream in(t.socket());
         std::string text;
         in >> text;
         return text == "mine";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.plant(*this);
    std::atomic<int> presented = 0;
    auto listener = InstanceListener::Start(Counting(presented));
    ASSERT_FALSE(listener.ok());
    EXPECT_NE(listener.error().text().find(c.refusal), std::string::npos) << listener.error().text();
    if (c.untouched) {
      EXPECT_TRUE(c.untouched(*this));
    }
    EXPECT_FALSE(AskRunningInstanceToPresent("", std::chrono::milliseconds(300)).ok());
    EXPECT_EQ(presented, 0);
  }
}

TEST(WindowPresenter, TheAnswerComesFromTheMainLoopOrNotAtAll) {
  using namespace std::chrono_literals;
  // A loop that runs its tasks answers with the window's outcome.
  {
    bridge_test::FakeView view;
    std::thread loop([&] { view.RunLoopUntil([&] { return !view.events.empty(); }); });
    EXPECT_EQ(PresentOnMainLoop(view, "tok", 5s), PresentOutcome::BroughtToFront);
    loop.join();
  }
  // A loop that is busy, or has ended, leaves the request unanswered in
  // time; running it later answers nobody and harms nothing.
  bridge_test::FakeView view;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PresentOnMainLoop(view, "tok", 200ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  view.RunPending();
  EXPECT_EQ(view.events, std::vector<std::string>{"presented"});
}

}  // namespace
}  // namespace pellora::core
