// Test-only program: runs the agent update as the launcher's join path or
// installer mode does, so the end-to-end tests can drive it with the real
// fetch tools before (and besides) the launcher's own entry points.
//   test_agent_update_driver HOST [INSTALL_PATH]
// Logs to $HOME/.DrevikPellora/Logs/support.log like the launcher.
#include <cstdio>

#include "launcher/agent/agent_update.h"
#include "launcher/paths/paths.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s HOST [INSTALL_PATH]\n", argv[0]);
    return 2;
  }
  pellora::paths::SetLogDirectory();
  pellora::agent::DoUpdate(argv[1], argc == 3 ? argv[2] : "");
  return 0;
}
