#pragma once
// Where the agent keeps its programs: everything the package brings there
// is made executable (directories and regular files 0755), and only there.
#include <array>
#include <string_view>

namespace pellora::agent {

// Relative to the agent directory, in the order they are handled.
inline constexpr std::array<std::string_view, 2> kExecDirs = {"Drevik/bin", "Drevik/Service"};
inline constexpr unsigned kExecMode = 0755;

// The exec directory that holds the cleaned relative path `rel` (or is it);
// empty when none does.
inline std::string_view ExecDirOf(std::string_view rel) {
  for (std::string_view dir : kExecDirs)
    if (rel.starts_with(dir) && (rel.size() == dir.size() || rel[dir.size()] == '/')) return dir;
  return {};
}

}  // namespace pellora::agent
