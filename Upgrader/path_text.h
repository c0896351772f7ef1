#pragma once
// Lexical path handling: nothing here touches the file system.
#include <string>
#include <string_view>

#include "internal/lexicalpath/lexical_path.h"

namespace pellora::upgrader {

using lexicalpath::CleanPath;
using lexicalpath::JoinPath;
// The last element ("" for "", "/" for "/"), trailing slashes ignored.
std::string BaseName(std::string_view path);
// Everything but the last element, cleaned.
std::string DirName(std::string_view path);
// When the cleaned `path` lies strictly inside the cleaned `root`, sets
// `relative` to the part below it and returns true.
bool RelativeInside(std::string_view root, std::string_view path, std::string& relative);

}  // namespace pellora::upgrader
