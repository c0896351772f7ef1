#pragma once
// Opens a log file for appending without trusting what sits at its path.
// A log file may live in a directory that other users can write to (the
// installer's one is in /tmp), so a symbolic link, a non-regular file or a
// file of another user planted there is refused instead of written through.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "internal/result/result.h"
#include "internal/fd/unique_fd.h"

namespace pellora::logger {

struct OpenedLogFile {
  pellora::UniqueFd fd;
  struct stat st {};
  bool created = false;
};

struct LogFileOpenError {
  // True when the path holds something the logger must not write to (as
  // opposed to an ordinary failure such as a missing permission).
  bool unsafe = false;
  pellora::Error error;
};

struct LogFileOpenResult {
  OpenedLogFile file;
  bool ok = false;
  LogFileOpenError failure;
};

// The directory of a log, opened without following a link in its last part.
struct LogDirectoryOpenResult {
  pellora::UniqueFd fd;  // valid on success
  int err = 0;           // errno of the failure
  bool unsafe = false;   // a symbolic link stands where the directory belongs
  pellora::Error error;  // "<dir> is a symbolic link" or "open <dir>: <reason>"
};
LogDirectoryOpenResult OpenLogDirectory(const std::string& dir);

// Opens `path` for appending, creating it with `createMode` (less the umask)
// when missing. Never follows a symbolic link, neither at the file nor at its
// directory (an unsafe failure: "<dir> is a symbolic link"); an existing file is used only
// when it is a regular file with one link that the current user owns.
// Missing parent directories are made with `parentMode` (0: none are made).
LogFileOpenResult OpenLogFile(const std::string& path, mode_t createMode, mode_t parentMode = 0);

}  // namespace pellora::logger
