#pragma once

namespace pellora::core {

// Starts the Upgrader ("--cmd update") in a new session with no standard
// streams, not waited for; logs the outcome.
void launchUpdater();

}  // namespace pellora::core
