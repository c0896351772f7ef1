// Children started through the process module: which descriptors they get.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "internal/process/process.h"

using namespace pellora;

namespace {

// Descriptors opened the way libraries often open them: without O_CLOEXEC,
// one of them far above the low numbers.
class LeakyDescriptors : public ::testing::Test {
 protected:
  std::vector<int> fds;
  // Every descriptor must be 3 or higher, because 0 to 2 are the streams a child is supposed to
  // have. The check also catches a failed open or dup2, which return -1; the dup2 to 1000 needs a
  // descriptor limit above 1000.
  void SetUp() override {
    fds.push_back(::open("/dev/urandom", O_RDONLY));
    fds.push_back(::open("/proc/meminfo", O_RDONLY));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    fds.insert(fds.end(), {p[0], p[1]});
    fds.push_back(::dup2(fds[0], 1000));
    for (int fd : fds) ASSERT_GE(fd, 3);
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }
};

}  // namespace

TEST_F(LeakyDescriptors, ChildrenKeepOnlyTheirThreeStreams) {
  // Each command pipes its output so it can be captured; `adjust` then changes the one setting its
  // case is about.
  auto lister = [](auto&& adjust) {
    process::Command c;
    c.argv = {FD_LISTER_PATH};
    c.out = process::Stream::Pipe;
    adjust(c);
    return c;
  };
  struct Case {
    const char* name;
    process::Command command;
  } cases[] = {
      {"output piped", lister([](process::Command&) {})},
      {"error joins output", lister([](process::Command& c) { c.errToOut = true; })},
      {"new session, null input", lister([](process::Command& c) { c.newSession = true; })},
      {"other directory", lister([](process::Command& c) {
         c.workingDirectory = std::filesystem::temp_directory_path().string();
       })},
  };
  for (const auto& c : cases) {
    auto run = process::RunCapture(c.command);
    ASSERT_TRUE(run.ok()) << c.name << ": " << run.error().text();
    EXPECT_TRUE(run->exit.success()) << c.name << ": " << run->exit.text();
    // The lister's whole output is compared, so an inherited descriptor such as 1000 would show up
    // as an extra number.
    EXPECT_EQ(run->output, "0 1 2\n") << c.name;
  }
}
