#include "launcher/core/command_line.h"

#include <iostream>

#include "internal/deployment/deployment.h"
#include "launcher/config/config_store.h"
#include "launcher/install/installer.h"
#include "launcher/install/installer_log.h"
#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"

namespace pellora::core {

void LaunchUpdaterWithServername() {
  logger::Debug("LaunchUpdaterWithServername called on Linux (not implemented)");
}

CommandLineOutcome handleCLIArgs(const std::vector<std::string>& args) {
  CommandLineOutcome out;
  // No arguments leaves handled false and the status good, so the window opens.
  if (args.empty()) return out;
  const std::string& first = args[0];

  if (first == "--version") {
    std::cout << "Version: " << deployment::Version() << "\n";
    out.handled = true;
    return out;
  }
  if (first == "--update") {
    paths::SetLogDirectory();
    logger::Info("Update requested via CLI");
    LoadedConfig loaded = LoadConfig(paths::CONF);
    if (!loaded.status) {
      logger::Warn(loaded.status.error().text() + " Config not found \u2014 creating default");
      return out;  // not handled: the normal run follows
    }
    LaunchUpdaterWithServername();
    out.handled = true;
    return out;
  }
  if (first == "--install") {
    // The shared paths are pointed into the application directory before Install is called.
    const std::string app = paths::ApplicationDir();
    paths::ARGS = app + "/args";
    paths::CONF = app + "/conf";
    // Named on standard output, so that an installer can point at it.
    std::cout << "Installer log: " << install::OpenInstallerLog(app, std::string(deployment::Version())) << "\n";
    // Checked after the log is opened, so its location is printed even when the path is missing.
    if (args.size() < 2) {
      out.status = Error("missing path argument for --install");
      return out;
    }
    out.handled = true;
    // The installer's result becomes the exit status of the process.
    out.exitStatus = install::Install(args[1]);
    return out;
  }
  out.status = Error("unknown argument: " + first);
  return out;
}

}  // namespace pellora::core
