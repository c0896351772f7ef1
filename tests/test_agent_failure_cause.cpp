// A failed fetch or unpacking by its cause: the tools' exit statuses, the
// service's error status in their messages, and a full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/agent/failure_cause.h"

namespace {

using pellora::agent::FetchCause;
using pellora::agent::FetchFailureOf;
using pellora::agent::HttpErrorStatus;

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

TEST(FailureCause, AFullDiskIsToldFromTheSystemsWords) {
  EXPECT_TRUE(pellora::agent::NamesFullDisk(std::string("Error writing file: a/b: ") + std::strerror(ENOSPC)));
  EXPECT_TRUE(pellora::agent::NamesFullDisk(std::string("mkdir x: ") + std::strerror(EDQUOT)));
  EXPECT_FALSE(pellora::agent::NamesFullDisk("Error creating gzip reader: not in gzip format"));
  EXPECT_FALSE(pellora::agent::NamesFullDisk(std::string("open x: ") + std::strerror(EACCES)));
}

}  // namespace
