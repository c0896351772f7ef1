#pragma once
// The Upgrader's command line: one table, tested in order.
#include <string>
#include <vector>

namespace pellora::upgrader {

enum class Command {
  Version,  // exactly "--version": the version line, exit 0
  Help,     // exactly "--help": the usage line, exit 0
  Usage,    // nothing or one other argument: the usage line, exit 1
  Update,   // "--cmd" "update" first (more arguments ignored): the update run
  Invalid,  // two or more otherwise: logging, 2 s, "Invalid command", exit 1
};

// `args` without the program name.
Command ParseCommandLine(const std::vector<std::string>& args);

// Runs the program for `args` and returns its exit code.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace pellora::upgrader
