#include "launcher/core/instance_check.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "internal/process/process.h"
#include "internal/text/trim.h"
#include "internal/logger/logger.h"

namespace pellora::core {
namespace {

Result<std::string> CurrentUser() {
  // getpwuid returns null both for an unknown user and for an error; clearing errno first lets the
  // message tell them apart.
  errno = 0;
  struct passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_name) {
    return Error("user: unknown userid " + std::to_string(::geteuid()) +
                 (errno ? std::string(": ") + std::strerror(errno) : std::string()));
  }
  return std::string(pw->pw_name);
}

}  // namespace

// Given "ana 410 ..." and "ana 522 ..." with user ana and own PID 522, this returns 410. The first
// match in listing order wins.
pid_t FindOtherInstance(const std::string& listing, const std::string& user, pid_t ownPid) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string owner, pidText;
    if (!(fields >> owner >> pidText)) continue;
    long pid = 0;
    auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    // The whole field must be a number: "41x" parses as 41 but stops short of the end, so the line
    // is skipped.
    if (ec != std::errc() || end != pidText.data() + pidText.size()) continue;
    if (pid == ownPid) continue;
    if (owner == user) return static_cast<pid_t>(pid);
  }
  return 0;
}

bool CheckOtherInstances() {
  process::Command command;
  command.argv = {"sh", "-c", kInstanceListCommand};
  command.in = process::Stream::Null;
  command.out = process::Stream::Pipe;
  command.err = process::Stream::Null;
  auto run = process::RunCapture(command);
  if (!run || !run->exit.success()) {
    logger::Error("Error checking instances: " + (run ? run->exit.text() : run.error().text()));
    return false;
  }
  std::string listing(text::Trim(run->output, text::kAsciiSpace));
  if (listing.empty()) {
    logger::Debug("No Pellora process found");
    return false;
  }
  auto user = CurrentUser();
  if (!user) {
    logger::Error("Unable to determine current user: " + user.error().text());
    return false;
  }
  pid_t other = FindOtherInstance(listing, *user, ::getpid());
  if (other == 0) return false;
  logger::Info("Found another instance for user " + *user + ", PID: " + std::to_string(other));
  return true;
}

}  // namespace pellora::core
