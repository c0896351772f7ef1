#pragma once
// Lexical path handling: nothing here touches the file system.
#include <optional>
#include <string>
#include <string_view>

#include "internal/lexicalpath/lexical_path.h"

namespace pellora::upgrader {

using lexicalpath::CleanPath;
using lexicalpath::JoinPath;
using lexicalpath::BaseName;
using lexicalpath::DirName;
// Where an archive entry named `name` lands relative to the unpacking root,
// cleaned ("bin//./x" and "/bin/x" give "bin/x"); nullopt for the root
// itself, a name that climbs above it at any point, or one holding a NUL
// byte (the system would cut it short). The root's own name plays no part.
std::optional<std::string> EntryPath(std::string_view name);

}  // namespace pellora::upgrader
