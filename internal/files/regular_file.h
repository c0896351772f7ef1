#pragma once
// Opening and reading a file of the programs' own (a sealed configuration,
// a properties file, a release record) so that nothing else standing at its
// name is read: a symbolic link is refused, not followed (it could lead to
// a file the customer never meant to hand over); anything but a regular file
// is refused before a byte is read (a FIFO would hold the program, a device
// would be read without end); and a read stops at a bound, so a file that
// keeps growing cannot fill the memory.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "internal/fd/unique_fd.h"

namespace pellora::files {

// Why a file was not opened or read.
struct FileFailure {
  enum class Kind {
    kNone,
    kSystem,      // `operation` ("open", "stat", "read") failed with `err`
    kLink,        // a symbolic link stands at the name
    kNotRegular,  // a directory, FIFO, device or socket stands there
    kTooLarge,    // more bytes than the bound
  };
  Kind kind = Kind::kNone;
  const char* operation = "";
  int err = 0;
};

struct OpenedFile {
  UniqueFd fd;  // valid on success: read-only, close-on-exec, O_NONBLOCK
                // (which a regular file's reads ignore)
  off_t size = 0;  // at the open
  FileFailure failure;
  bool ok() const { return fd.valid(); }
};

// Opens `path` for reading without following a link at its last component
// and without waiting on a FIFO, and only when it is a regular file. The
// directories on the way are resolved as the system does.
OpenedFile OpenRegularFile(const std::string& path);

struct FileText {
  std::optional<std::string> text;  // set on success
  FileFailure failure;
};

// OpenRegularFile, then the whole contents, at most `maxBytes` of them.
FileText ReadRegularFile(const std::string& path, size_t maxBytes);

}  // namespace pellora::files
