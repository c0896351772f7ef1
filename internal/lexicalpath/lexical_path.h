#pragma once
// Paths worked out as text, without looking at the disk: where an archive
// entry's name leads before anything is opened.
#include <string>
#include <string_view>

namespace pellora::lexicalpath {

// The lexical clean of a path: duplicate slashes, "." and ".." resolved
// ("" gives "."; ".." above the root of a rooted path stays at the root).
std::string CleanPath(std::string_view path);

// `a` and `b` joined by one slash and cleaned.
std::string JoinPath(std::string_view a, std::string_view b);

// The last element ("" for "", "/" for "/"), trailing slashes ignored.
std::string BaseName(std::string_view path);

// Everything but the last element, cleaned ("." when there is no slash).
std::string DirName(std::string_view path);

}  // namespace pellora::lexicalpath
