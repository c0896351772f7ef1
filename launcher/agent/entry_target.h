#pragma once
// Where an archive entry lands: the agent directory joined with the entry's
// name, cleaned lexically, and only when that stays inside the directory.
#include <optional>
#include <string>
#include <string_view>

#include "internal/lexicalpath/lexical_path.h"

namespace pellora::agent {

using lexicalpath::CleanPath;
using lexicalpath::JoinPath;

// The entry's place relative to `targetDir` ("" for the directory itself),
// or nullopt when joined and cleaned it lies outside. A leading slash in the
// name keeps the entry inside, as the join makes it relative.
std::optional<std::string> EntryTarget(const std::string& targetDir, std::string_view name);

}  // namespace pellora::agent
