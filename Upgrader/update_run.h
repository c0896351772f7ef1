#pragma once
// The update run: configuration, host, check and replacements, one after
// the other, for an Upgrader started with "--cmd update".
#include <chrono>

#include "Upgrader/network.h"
#include "Upgrader/upgrader_paths.h"

namespace pellora::upgrader {

// Expects the log set up. Returns the exit code: 0 when there was nothing to
// do, the configuration could not be loaded, another update is running or
// both replacements succeeded; 1 when the check or a replacement failed.
// Every exit comes `pauseBeforeExit` after the run's last step.
inline constexpr std::chrono::milliseconds kPauseBeforeExit = std::chrono::seconds(1);
int RunUpdate(const UpgraderPaths& paths, const Network& net,
              std::chrono::milliseconds pauseBeforeExit = kPauseBeforeExit);

}  // namespace pellora::upgrader
