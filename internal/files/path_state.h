#pragma once
// Whether something stands at a path.
#include <string>

#include "internal/result/result.h"

namespace pellora::files {

// Anything at `path` itself, a dangling link included (the link is not
// followed); any failure to look counts as nothing there.
bool Exists(const std::string& path);

// Present, absent (no error) or present with the error that keeps its state
// from being known. Links are followed.
struct Existence {
  bool exists = false;
  Status error;
};
Existence IsFileExists(const std::string& path);

}  // namespace pellora::files
