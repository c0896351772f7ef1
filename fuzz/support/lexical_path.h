#pragma once
// Where an archive entry may land, worked out here independently of the
// code under test: the name joined to the unpack directory and cleaned
// lexically.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pellora::fuzz {

// The cleaned path relative to the unpack directory ("" for the directory
// itself), or nullopt when the name climbs out of it. A leading slash counts
// as relative.
std::optional<std::string> CleanRelative(std::string_view name);

// Adds `rel` and each of its parent directories to `paths`.
void AddWithParents(const std::string& rel, std::set<std::string>& paths);

}  // namespace pellora::fuzz
