#pragma once
// The file operations of a replacement: copying one file, a link or a
// folder, and the process's file-creation mask. Removing, making and
// listing directories are in internal/files.
#include <sys/types.h>

#include <functional>
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Copies `src`'s contents (following a link) to `dst`, creating it with mode
// 0644 before the umask or truncating it and keeping its mode. `dst` itself is
// never followed when it is a symbolic link, and a `dst` that is another name
// of `src` is left as it is (truncating it would empty both). Logs ERROR
// "Error reading file: %v" or "Error writing file: %v" on failure.
Status Copy(const std::string& src, const std::string& dst);

// Gives the plain file `src` the second name `dst` (a hard link: no data is
// copied, and `dst` keeps `src`'s mode), replacing whatever name was at
// `dst` without writing through it. Where the file system refuses the link
// (another mount, no hard links, the link limit, a protected or
// append-only file), the contents are copied as by Copy. Logs as Copy does.
Status LinkOrCopy(const std::string& src, const std::string& dst);

// How CopyTree puts a plain file at its target.
enum class FileCopy {
  kContents,  // Copy: a file of its own
  kLink,      // LinkOrCopy: the same file under a second name where possible
};

// Puts the plain file `src` at `dst` as `how` says (Copy or LinkOrCopy).
Status CopyFile(const std::string& src, const std::string& dst, FileCopy how);

// Copies the symbolic link `src` itself to `dst`, replacing a file or link
// there. Logs as Copy does.
Status CopyLink(const std::string& src, const std::string& dst);

// Copies the directory `src` with everything under it to `dst`: directories
// keep their permission bits (an existing one is merged into), files go
// through Copy or LinkOrCopy as `how` says and are then handed to `copied`,
// links are copied as links. Anything else (a socket, a pipe) ends it with an
// error. Walks without recursion, however deep the tree.
Status CopyTree(const std::string& src, const std::string& dst,
                const std::function<void(const std::string&)>& copied, FileCopy how = FileCopy::kContents);

// The process's file-creation mask, read without changing it.
mode_t ProcessUmask();

}  // namespace pellora::upgrader
