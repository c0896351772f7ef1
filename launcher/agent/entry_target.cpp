/*
 * Decides by comparing cleaned path text, without looking at the disk.
 */
#include "launcher/agent/entry_target.h"

namespace pellora::agent {

std::optional<std::string> EntryTarget(const std::string& targetDir, std::string_view name) {
  const std::string base = CleanPath(targetDir);
  const std::string target = JoinPath(base, name);
  if (target == base) return std::string();
  if (base == ".") {
    // Cleaned paths under "." share no prefix to test, so a leading ".." component marks the
    // escape; a name like "..a" stays inside.
    if (target == ".." || target.starts_with("../")) return std::nullopt;
    return target;
  }
  // Compare whole components: ".drevik2" is not inside ".drevik".
  const std::string prefix = base == "/" ? base : base + "/";
  if (!target.starts_with(prefix)) return std::nullopt;
  return target.substr(prefix.size());
}

}  // namespace pellora::agent
