#pragma once
// Replacing a file so that readers, a crash or a full disk only ever leave
// the old contents or the complete new contents, never a torn file.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::atomicfile {

// A new version of a file, written to a temporary beside it and put in its
// place by Commit. Dropped without Commit, the temporary is removed and the
// target is left as it was.
class AtomicFile {
 public:
  // Creates the temporary (exclusively, close-on-exec) in the target's
  // directory. The committed file gets exactly `mode`, whatever the umask and
  // the old file's bits. Error: "open <temporary>: <reason>".
  static Result<AtomicFile> Create(const std::string& path, mode_t mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends all of `bytes`, resuming after short writes.
  Status Write(std::string_view bytes);
  enum class Flush {
    Durable,  // the new contents survive a power cut once Commit returns
    // For a scratch file that is fetched again whenever it is needed: no
    // wait for the disk, and readers still see only whole contents.
    None,
  };
  // Flushes the temporary to disk, renames it over the target and flushes the
  // directory (with Flush::None only the rename). After a failure the
  // temporary is gone and the target intact.
  Status Commit(Flush flush = Flush::Durable);

  // The temporary's descriptor, for writers that need one (still owned here).
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temp_; }

 private:
  AtomicFile(std::string path, std::string temp, int fd, mode_t mode);
  void Discard();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  mode_t mode_ = 0;
};

// The whole file at once: Create, Write, Commit.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode);

// The same within the directory open as `dirFd` (shown in messages as
// `dirShown`): the temporary and the rename stay in that directory whatever
// its path now leads to. `name` is a plain file name without "/". The file is
// created with `mode` (never wider, whatever the umask) and gets exactly it.
Status WriteFileAtomicAt(int dirFd, const std::string& dirShown, const std::string& name, std::string_view bytes,
                         mode_t mode, AtomicFile::Flush flush = AtomicFile::Flush::Durable);

// Removes temporaries of `path` that a process killed before its Commit left
// behind, once they are older than `age` (a live writer's temporary is young).
// Returns how many were removed.
size_t RemoveStaleTemporaries(const std::string& path, std::chrono::seconds age);

}  // namespace pellora::atomicfile
