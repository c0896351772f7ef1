#include "Upgrader/command_line.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "Upgrader/update_run.h"
#include "Upgrader/upgrader_paths.h"
#include "internal/deployment/deployment.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

constexpr const char* kUsage = "Usage: ./Upgrader --cmd update";

// Flushes after each line, so the text gets out at once even when stdout is a pipe and therefore
// block-buffered.
void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--version") return Command::Version;
  if (args.size() == 1 && args[0] == "--help") return Command::Help;
  // A lone "--cmd" ends here, which also guarantees that args[1] exists below.
  if (args.size() < 2) return Command::Usage;
  if (args[0] == "--cmd" && args[1] == "update") return Command::Update;
  return Command::Invalid;
}

int RunCommandLine(const std::vector<std::string>& args) {
  const Command command = ParseCommandLine(args);
  switch (command) {
    case Command::Version:
      PrintLine("Upgrader version: " + std::string(deployment::Version()));
      return 0;
    case Command::Help:
      PrintLine(kUsage);
      return 0;
    case Command::Usage:
      PrintLine(kUsage);
      return 1;
    case Command::Update:
    case Command::Invalid:
      break;
  }

  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* home = std::getenv("HOME");
  const UpgraderPaths paths = PathsForHome(home != nullptr ? home : "");
  // A log directory that cannot be made does not stop the run; its lines
  // then go to standard error.
  (void)logger::SetLogDir(paths.LOG_PATH, "upgrader.log", std::string(deployment::Version()));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (command == Command::Invalid) {
    PrintLine("Invalid command");
    return 1;
  }
  return RunUpdate(paths, HttpsNetwork());
}

}  // namespace pellora::upgrader
