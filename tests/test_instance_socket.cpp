// The running launcher's socket for later starts: a request reaches the
// window's presenter and is answered; the socket lives in a private
// directory and nothing planted in its place is used or removed.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "launcher/core/instance_socket.h"

namespace fs = std::filesystem;

namespace pellora::core {
namespace {

class InstanceSocket : public ::testing::Test {
 public:
  fs::path runtime;
  void SetUp() override {
    runtime = fs::temp_directory_path() / ("pellora-socket-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(runtime);
    unsetenv("XDG_RUNTIME_DIR");
  }
  fs::path dir() const { return runtime / kInstanceDirName; }
  fs::path socket() const { return dir() / kInstanceSocketName; }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(InstanceSocket, ASecondStartsRequestReachesThePresenterOfTheRunningOne) {
  std::atomic<int> presented = 0;
  auto listener = InstanceListener::Start([&] { ++presented; });
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  EXPECT_EQ(Mode(dir()), 0700u);
  EXPECT_EQ(Mode(socket()), 0600u);
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket())));

  for (int i = 1; i <= 2; ++i) {
    Status asked = AskRunningInstanceToPresent();
    EXPECT_TRUE(asked.ok()) << asked.text();
    EXPECT_EQ(presented, i);
  }
  // A connection that says something else, or nothing, presents nothing.
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket().c_str());
  if (socket().string().size() < sizeof address.sun_path) {
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(raw, "quit\n", 5), 5);
    char reply[16];
    EXPECT_EQ(::read(raw, reply, sizeof reply), 0) << "closed without an answer";
  }
  ::close(raw);
  EXPECT_EQ(presented, 2);

  listener->reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket()))) << "the socket goes with the listener";
}

// A window closed during a join waits for the join to stop: a start then
// learns that, not that a window was brought to the front.
TEST_F(InstanceSocket, ALauncherWhoseWindowIsClosedSaysSoAndPresentsNothing) {
  std::atomic<int> presented = 0;
  std::atomic<bool> closing = true;
  auto listener = InstanceListener::Start([&] { ++presented; }, [&] { return closing.load(); });
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  Status asked = AskRunningInstanceToPresent();
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().text(), "its window was closed and it is ending: start Pellora again in a few seconds");
  EXPECT_EQ(presented, 0);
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
  auto listener = InstanceListener::Start([&] { ++presented; });
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  EXPECT_TRUE(AskRunningInstanceToPresent().ok());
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
    bool presented = false;
    auto listener = InstanceListener::Start([&] { presented = true; });
    ASSERT_FALSE(listener.ok());
    EXPECT_NE(listener.error().text().find(c.refusal), std::string::npos) << listener.error().text();
    if (c.untouched) {
      EXPECT_TRUE(c.untouched(*this));
    }
    Status asked = AskRunningInstanceToPresent();
    EXPECT_FALSE(asked.ok());
    EXPECT_FALSE(presented);
  }
}

}  // namespace
}  // namespace pellora::core
