// The Upgrader: run once by the launcher after its window closes, it keeps
// the launcher's and its own program directories current.
#include <string>
#include <vector>

#include "Upgrader/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pellora::upgrader::RunCommandLine(args);
}
