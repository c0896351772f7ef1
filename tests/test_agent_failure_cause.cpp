// A failed fetch or install by its cause: the tools' exit statuses, the
// service's error status in their messages, and a full disk by the code of
// the failure at each stage of the install.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/archive/growing_input.h"
#include "internal/result/os_error.h"
#include "launcher/agent/failure_cause.h"
#include "launcher/agent/package_follow.h"
#include "launcher/agent/package_place.h"
#include "launcher/agent/package_unpack.h"
#include "launcher/agent/staging_dir.h"
#include "test_agent_support.h"
#include "test_failing_syscalls.h"

namespace {

using namespace agent_test;
using pellora::agent::FetchCause;
using pellora::agent::FetchFailureOf;
using pellora::agent::HttpErrorStatus;
using pellora::agent::UpdateFailure;

TEST(FailureCause, TheToolsExitStatusesNameTheCause) {
  struct Case {
    const char* tool;
    int exit;
    int http;
    FetchCause cause;
  };
  const std::vector<Case> cases = {
      {"wget", 4, 0, FetchCause::Network},      {"wget", 5, 0, FetchCause::Network},
      {"wget", 8, 404, FetchCause::HttpError},  {"wget", 3, 0, FetchCause::WriteFailed},
      {"wget", 1, 0, FetchCause::Other},        {"curl", 6, 0, FetchCause::Network},
      {"curl", 7, 0, FetchCause::Network},      {"curl", 28, 0, FetchCause::Network},
      {"curl", 22, 503, FetchCause::HttpError}, {"curl", 22, 0, FetchCause::HttpError},
      {"curl", 23, 0, FetchCause::WriteFailed}, {"curl", 63, 0, FetchCause::TooLarge},
      {"curl", 2, 0, FetchCause::Other},        {"sh", 8, 0, FetchCause::Other},
  };
  for (const Case& c : cases) {
    auto f = FetchFailureOf(c.tool, c.exit, c.http);
    EXPECT_EQ(f.cause, c.cause) << c.tool << " " << c.exit;
    EXPECT_EQ(f.httpStatus, c.cause == FetchCause::HttpError ? c.http : 0) << c.tool << " " << c.exit;
  }
}

TEST(FailureCause, TheErrorStatusIsReadFromTheToolsMessages) {
  struct Case {
    const char* what;
    std::string messages;
    int status;
  };
  const std::vector<Case> cases = {
      {"wget 404", "HTTP request sent, awaiting response... \n  HTTP/1.1 404 Not Found\n  Server: x\n", 404},
      {"wget redirect, then 500",
       "  HTTP/1.1 302 Found\n  Location: https://b/\n  HTTP/1.1 500 Internal Server Error\n", 500},
      {"wget success", "  HTTP/1.1 200 OK\n  Content-Length: 10\n", 0},
      {"curl --fail", "  % Total    % Received\n  0  0\ncurl: (22) The requested URL returned error: 403\n", 403},
      {"curl without a status", "curl: (7) Failed to connect to host port 443\n", 0},
      {"no digits", "curl: (22) The requested URL returned error: 40x\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpErrorStatus(c.messages), c.status) << c.what;
}

TEST(FailureCause, AFullDiskIsToldFromTheFailuresCodeNotItsWords) {
  struct Case {
    const char* what;
    pellora::Error failure;
    UpdateFailure expected;
  };
  const std::string fullWords = std::string("Error writing file: a/b: ") + std::strerror(ENOSPC);
  const std::vector<Case> cases = {
      {"no space", pellora::Error::Wrap("Error writing file", pellora::OsError("write", "a/b", ENOSPC)),
       UpdateFailure::DiskFull},
      {"quota", pellora::OsError("mkdir", "x", EDQUOT), UpdateFailure::DiskFull},
      {"refused", pellora::OsError("open", "x", EACCES), UpdateFailure::DamagedPackage},
      {"a full disk's words without its code", pellora::Error(fullWords), UpdateFailure::DamagedPackage},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pellora::agent::FailureOf(c.failure, UpdateFailure::DamagedPackage), c.expected) << c.what;
}

// The install step's stages, each run in a forked child whose system calls
// fail as a full or a failing disk makes them fail; the child exits with
// what the update would report.
// Placing: files one by one into a folder the agent has, or a folder it
// lacks moved in whole.
enum class Stage { CreateFile, WriteFile, PlaceFile, PlaceFolder, ReadPackage };

constexpr int kNoFilter = 3;
constexpr int kStageSucceeded = 4;
constexpr int kOtherStageFailed = 5;
constexpr int kReported = 10;  // + the UpdateFailure

pellora::Status RunStage(Stage stage, const std::string& package, const fs::path& agent, const fs::path& file,
                         const pellora::agent::StagingDir& staging, pellora::agent::PackageEntries& unpacked,
                         const std::function<bool()>& failCalls) {
  std::ostringstream console;
  if (stage == Stage::ReadPackage) {
    if (!failCalls()) ::_exit(kNoFilter);  // before the reading thread starts, so it fails too
    auto follower = pellora::agent::PackageFollower::Start(file.string(), package.size());
    if (!follower) return follower.error();
    return (*follower)->Complete(console);
  }
  if (stage == Stage::PlaceFile || stage == Stage::PlaceFolder) {
    if (!failCalls()) ::_exit(kNoFilter);
    return pellora::agent::PutInPlace(agent.string(), staging.name(), unpacked, console);
  }
  pellora::archive::GrowingInput input(package.data());
  input.Grow(package.size());
  input.Finish();
  if (!failCalls()) ::_exit(kNoFilter);
  return pellora::agent::UnpackToStaging(input, staging.path(), agent.string(), console, unpacked);
}

class FailureCauseOfTheInstall : public TempDirTest {};

TEST_F(FailureCauseOfTheInstall, AFullDiskAtEachStageIsReportedAsOne) {
  using test_syscalls::FailSyscalls;
  struct Row {
    const char* what;
    Stage stage;
    int err;
    UpdateFailure expected;
    const char* failureStart;  // the failure's words, so it is the stage's own
  };
  const std::vector<Row> rows = {
      {"creating a file, no space", Stage::CreateFile, ENOSPC, UpdateFailure::DiskFull, "Error creating file: open "},
      {"creating a file, I/O error", Stage::CreateFile, EIO, UpdateFailure::DamagedPackage, "Error creating file: open "},
      {"writing a file, no space", Stage::WriteFile, ENOSPC, UpdateFailure::DiskFull, "Error writing file: write "},
      {"writing a file, quota", Stage::WriteFile, EDQUOT, UpdateFailure::DiskFull, "Error writing file: write "},
      {"writing a file, I/O error", Stage::WriteFile, EIO, UpdateFailure::DamagedPackage, "Error writing file: write "},
      {"placing a file, no space", Stage::PlaceFile, ENOSPC, UpdateFailure::DiskFull, "Error creating file: rename "},
      {"placing a file, refused", Stage::PlaceFile, EACCES, UpdateFailure::DamagedPackage, "Error creating file: rename "},
      {"moving a folder in, no space", Stage::PlaceFolder, ENOSPC, UpdateFailure::DiskFull,
       "Error creating directory: rename "},
      {"moving a folder in, refused", Stage::PlaceFolder, EACCES, UpdateFailure::DamagedPackage,
       "Error creating directory: rename "},
      {"reading the package, no space", Stage::ReadPackage, ENOSPC, UpdateFailure::DiskFull, "read "},
      {"reading the package, I/O error", Stage::ReadPackage, EIO, UpdateFailure::DamagedPackage, "read "},
  };
  const std::string package = TarGz({Dir("Drevik/"), File("Drevik/settings", "kept whole"), File("version", "1\n")});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer checks memory through writes of its own, which
    // the filter would fail too: its runtime then ends the child at once.
    if (row.stage == Stage::WriteFile) continue;
#endif
    const fs::path agent = root_ / "agent";
    fs::remove_all(agent);
    fs::create_directories(agent);
    if (row.stage == Stage::PlaceFile) fs::create_directories(agent / "Drevik");
    const fs::path file = root_ / "update.tar.gz";
    WriteFile(file, package);
    auto staging = pellora::agent::StagingDir::Make(agent.string());
    ASSERT_TRUE(staging) << staging.error().text();
    pellora::agent::PackageEntries unpacked;
    if (row.stage == Stage::PlaceFile || row.stage == Stage::PlaceFolder) {
      pellora::archive::GrowingInput input(package.data());
      input.Grow(package.size());
      input.Finish();
      std::ostringstream console;
      ASSERT_TRUE(pellora::agent::UnpackToStaging(input, staging->path(), agent.string(), console, unpacked))
          << console.str();
    }
    std::function<bool()> failCalls;
    switch (row.stage) {
      case Stage::CreateFile:  // files are made unnamed first
        // The flag's own bit: O_TMPFILE holds O_DIRECTORY too.
        failCalls = [&] { return FailSyscalls({__NR_openat}, row.err, {2, O_TMPFILE & ~O_DIRECTORY}); };
        break;
      case Stage::WriteFile:
        failCalls = [&] { return FailSyscalls({__NR_write, __NR_pwrite64, __NR_writev}, row.err); };
        break;
      case Stage::PlaceFile:
      case Stage::PlaceFolder:
        failCalls = [&] { return FailSyscalls({__NR_rename, __NR_renameat, __NR_renameat2}, row.err); };
        break;
      case Stage::ReadPackage:
        failCalls = [&] { return FailSyscalls({__NR_read, __NR_pread64, __NR_readv}, row.err); };
        break;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const pellora::Status done = RunStage(row.stage, package, agent, file, *staging, unpacked, failCalls);
      if (done) ::_exit(kStageSucceeded);
      if (!done.error().text().starts_with(row.failureStart)) ::_exit(kOtherStageFailed);
      ::_exit(kReported + static_cast<int>(pellora::agent::FailureOf(done.error(), UpdateFailure::DamagedPackage)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), kNoFilter) << "no seccomp filter could be set";
    ASSERT_NE(WEXITSTATUS(status), kStageSucceeded) << "the stage did not fail";
    ASSERT_NE(WEXITSTATUS(status), kOtherStageFailed) << "the failure was not the stage's own";
    EXPECT_EQ(WEXITSTATUS(status), kReported + static_cast<int>(row.expected));
  }
}

}  // namespace
