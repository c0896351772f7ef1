#pragma once
// The file operations of a replacement: copying one file, a link or a
// folder, emptying and removing directories, telling whether a path exists.
#include <sys/types.h>

#include <functional>
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Copies `src`'s contents (following a link) to `dst`, creating it with mode
// 0644 before the umask or truncating it and keeping its mode. `dst` itself is
// never followed when it is a symbolic link. Logs ERROR "Error reading file:
// %v" or "Error writing file: %v" on failure.
Status Copy(const std::string& src, const std::string& dst);

// Copies the symbolic link `src` itself to `dst`, replacing a file or link
// there. Logs as Copy does.
Status CopyLink(const std::string& src, const std::string& dst);

// Copies the directory `src` with everything under it to `dst`: directories
// keep their permission bits (an existing one is merged into), files go
// through Copy and are then handed to `copied`, links are copied as links.
// Anything else (a socket, a pipe) ends it with an error. Walks without
// recursion, however deep the tree.
Status CopyTree(const std::string& src, const std::string& dst,
                const std::function<void(const std::string&)>& copied);

// Removes everything inside `dir`, keeping `dir`; the first failure is
// returned and the names after it stay.
Status RemoveContents(const std::string& dir);

// Removes `path` and everything under it without following links; a missing
// path is no error.
Status RemoveAll(const std::string& path);

// Creates `path` and any missing parents with `mode` before the umask.
Status MakeDirs(const std::string& path, mode_t mode);

// The process's file-creation mask, read without changing it.
mode_t ProcessUmask();

// Present, absent (no error) or present with the error that keeps its state
// from being known.
struct Existence {
  bool exists = false;
  Status error;
};
Existence IsFileExists(const std::string& path);

}  // namespace pellora::upgrader
