#pragma once
// A private directory for one fuzz target, on a memory file system when
// there is one (the code under test flushes files to disk), removed with all
// it holds when the target ends: the tests' temporary directory in another
// place.
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_files.h"

namespace pellora::fuzz {

class ScratchDir : public test_files::TempDir {
 public:
  explicit ScratchDir(std::string_view tag);
};

// Everything below `root` (root itself left out), as paths relative to it,
// parents before their contents; symbolic links are listed, not followed.
std::vector<std::string> ListTree(const std::string& root);

// Removes what lies inside `dir`, keeping `dir`. Permission bits an input
// may have set (a directory without write or search rights) are lifted first.
void EmptyDir(const std::string& dir);

// Writes `bytes` to `path` (created or truncated, mode 0600), aborting on failure.
void WriteFileOrDie(const std::string& path, std::string_view bytes);

// Aborts with `what` on standard error: the fuzzer reports it as a crash.
[[noreturn]] void Violation(const std::string& what);

}  // namespace pellora::fuzz
