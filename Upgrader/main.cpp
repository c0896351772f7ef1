// The Upgrader: run once by the launcher after its window closes, it keeps
// the launcher's and its own program directories current.
#include <cstdio>
#include <string>
#include <vector>

#include "Upgrader/command_line.h"
#include "internal/systemlibs/system_libraries.h"

int main(int argc, char** argv) {
  // Checked before anything else, --version included, so that a system
  // lacking a library says so in one line naming the package.
  if (pellora::Status s = pellora::systemlibs::LoadSystemLibraries(); !s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pellora::upgrader::RunCommandLine(args);
}
