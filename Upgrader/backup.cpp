#include "Upgrader/backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "Upgrader/file_ops.h"
#include "Upgrader/path_text.h"
#include "internal/files/dir_names.h"
#include "internal/result/os_error.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

// Walks `path` in name order: directories named `folder` are entered, every
// other entry goes to `visit`, whose error ends the walk.
Status Walk(const std::string& path, const std::string& folder,
            const std::function<Status(const std::string&)>& visit) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return OsError("lstat", path, errno);
  const std::string base = BaseName(path);
  if (!S_ISDIR(st.st_mode) || base != folder) return visit(path);

  logger::Debug("Found directory: " + base);
  Result<std::vector<std::string>> names = files::ListNames(path, true);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (Status s = Walk(path + "/" + name, folder, visit); !s.ok()) return s;
  }
  return {};
}

// Copies one entry that the walk handed over: a plain file as `how` says, a
// link to one by its contents (the file it leads to may lie outside and be
// written in place); a folder with its whole tree; any other link as the
// link itself. `copied` sees every regular file written.
Status CopyEntry(const std::string& path, const std::string& target, FileCopy how,
                 const std::function<void(const std::string&)>& copied) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return OsError("lstat", path, errno);
  if (S_ISDIR(st.st_mode)) return CopyTree(path, target, copied, how);
  struct stat pointed {};
  if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &pointed) != 0 || !S_ISREG(pointed.st_mode)))
    return CopyLink(path, target);
  Status s = CopyFile(path, target, S_ISREG(st.st_mode) ? how : FileCopy::kContents);
  copied(target);
  return s;
}

}  // namespace

Result<std::vector<std::string>> BackupDirectory(const std::string& searchDir,
                                                 const std::string& tempDir,
                                                 const std::string& folder) {
  std::vector<std::string> fileList;
  struct stat st {};
  if (lstat(searchDir.c_str(), &st) != 0 && errno == ENOENT) return fileList;

  // Names holding the digit 1 are backed up like all others: every entry the
  // replacement removes must be restorable.
  // Files are backed up as second names, not copies: the replacement never
  // writes into an installed file (the new ones are unpacked into files of
  // their own and renamed into place, the old ones only lose their names),
  // so the backup keeps the old contents for no data written, and removing
  // the old directory afterwards frees nothing the backup still holds.
  Status walked = Walk(searchDir, folder, [&](const std::string& path) -> Status {
    if (Status s = CopyEntry(path, tempDir + "/" + BaseName(path), FileCopy::kLink, [](const std::string&) {});
        !s.ok()) {
      logger::Error("Error while copying files");
      return s;
    }
    fileList.push_back(path);
    return {};
  });
  if (!walked.ok()) return walked.error();
  return fileList;
}

Status DownloadUnzipFallback(const std::string& SearchDir, const std::string& tempDir,
                             const std::string& folder) {
  const mode_t mask = ProcessUmask();
  return Walk(tempDir, folder, [&](const std::string& path) -> Status {
    // Copies, not links: the restored files get execute permission, which
    // must not change the backup.
    auto executable = [&](const std::string& file) {
      struct stat st {};
      if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)chmod(file.c_str(), (st.st_mode & 07777) | (0111 & ~mask));
    };
    Status copied = CopyEntry(path, SearchDir + "/" + BaseName(path), FileCopy::kContents, executable);
    if (!copied.ok()) {
      logger::Error("Error while copying files");
      return copied;
    }
    return {};
  });
}

}  // namespace pellora::upgrader
