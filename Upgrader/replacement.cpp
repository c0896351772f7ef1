#include "Upgrader/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "Upgrader/backup.h"
#include "Upgrader/download.h"
#include "Upgrader/file_ops.h"
#include "Upgrader/package_key.h"
#include "Upgrader/package_signature.h"
#include "Upgrader/path_text.h"
#include "Upgrader/staged_commit.h"
#include "Upgrader/unzip.h"
#include "internal/archive/zip_reader.h"
#include "internal/fd/unique_fd.h"
#include "internal/files/make_dirs.h"
#include "internal/files/path_state.h"
#include "internal/files/tree_removal.h"
#include "internal/packagesig/package_keys.h"
#include "internal/result/os_error.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

// The last line of defence after a revert that could not be completed: the
// directory must not stay missing, so it is rebuilt from the flat backup.
void EnsureFolderPresent(const std::string& searchDir, const std::string& tempDir,
                         const std::string& folder, const StagingPaths& paths) {
  if (files::Exists(searchDir)) return;
  if (files::Exists(paths.previous) && rename(paths.previous.c_str(), searchDir.c_str()) == 0) return;
  if (Status made = files::MakeDirs(searchDir, 0755); !made.ok()) {
    logger::Error("Error while reverting update: " + made.error().text());
    return;
  }
  if (Status s = DownloadUnzipFallback(searchDir, tempDir, folder); !s.ok())
    logger::Error("Error while reverting update: " + s.error().text());
}

// The staged files must be on the disk before the rename that makes them
// the program directory: after a power cut the new directory must not hold
// files the disk never received. One flush of the file system is far
// cheaper than a flush per file (each would commit the journal on its own).
// `fd` was opened before the unpacking, so a write-out that failed since
// then is reported here, and the tree is then never swapped in.
Status FlushToDisk(int fd, const std::string& path) {
  if (syncfs(fd) != 0) return OsError("sync", path, errno);
  return {};
}

// After a swap the old directory is one of these; its files go on a few
// threads at once.
void RemoveWorkPlaces(const StagingPaths& paths) {
  (void)files::RemoveTree(paths.staging);
  (void)files::RemoveTree(paths.undo);
  (void)files::RemoveTree(paths.previous);
}

}  // namespace

UpgradeOutcome PrepareBackupDir(const std::string& tempDir) {
  files::Existence state = files::IsFileExists(tempDir);
  if (!state.error.ok()) {
    logger::Error("Error checking if folder is present: " + state.error.text());
    return {state.error, kErrorCheckingTemp};
  }
  if (state.exists) {
    (void)files::RemoveContents(tempDir);
    logger::Info("Removing old contents");
    return {{}, kErrorSuccess};
  }
  Status made;
  if (mkdir(tempDir.c_str(), 0755) != 0) made = OsError("mkdir", tempDir, errno);
  std::printf("%s----\n", made.text().c_str());
  std::fflush(stdout);
  if (!made.ok()) {
    logger::Error("Error creating temp directory folder: " + made.text());
    return {made, kErrorCreatingTempdir};
  }
  logger::Info("Temp folder has been created");
  return {{}, kErrorSuccess};
}

UpgradeOutcome FetchPackage(const std::string& folder, const std::string& url,
                            const std::string& ApplicationPath, const std::optional<packagesig::Manifest>& signedFor,
                            const Network& net) {
  const std::string ZipDir = JoinPath(ApplicationPath, folder + ".zip");
  const std::string tempDir = JoinPath(JoinPath(ApplicationPath, "temp"), folder);

  logger::Info("Removing old or half-Downloaded file");
  // The signature came first, so no more is downloaded than it signs. A
  // refused package counts as a failed download: nothing is touched.
  Status downloaded = DownloadFile(ZipDir, url, net, signedFor ? signedFor->size : 0);
  if (UpgradeOutcome prepared = PrepareBackupDir(tempDir); prepared.status != kErrorSuccess)
    return prepared;
  if (!downloaded.ok()) return {downloaded, kErrorUnknown};
  if (signedFor) {
    if (Status trusted = CheckDownloadedPackage(ZipDir, *signedFor); !trusted.ok()) return {trusted, kErrorUnknown};
  }
  return {{}, kErrorSuccess};
}

UpgradeOutcome Upgrade(const std::string& folder, const std::string& url,
                       const std::string& ApplicationPath, const std::string& installedVersion,
                       const Network& net) {
  Result<std::optional<packagesig::Manifest>> manifest =
      FetchSignedManifest(url, folder + ".zip", installedVersion, net, packagesig::ReleasePublicKeys());
  if (!manifest) {
    (void)unlink(JoinPath(ApplicationPath, folder + ".zip").c_str());
    return {manifest.error(), kErrorUnknown};
  }
  if (UpgradeOutcome fetched = FetchPackage(folder, url, ApplicationPath, *manifest, net);
      fetched.status != kErrorSuccess)
    return fetched;
  return ReplaceFromPackage(folder, JoinPath(ApplicationPath, folder + ".zip"), ApplicationPath);
}

UpgradeOutcome ReplaceFromPackage(const std::string& folder, const std::string& zipPath,
                                  const std::string& ApplicationPath, const UnzipOptions& options) {
  const std::string searchDir = JoinPath(ApplicationPath, folder);
  const std::string tempDir = JoinPath(JoinPath(ApplicationPath, "temp"), folder);
  const StagingPaths paths = StagingFor(ApplicationPath, folder);
  RecoverInterruptedReplacement(ApplicationPath, folder);

  // The package must be readable before anything is touched: an error page
  // or a truncated download stops here.
  Result<archive::ZipArchive> zip = archive::ZipArchive::Open(zipPath);
  if (!zip) {
    logger::Error("Error reading zip: " + zip.error().text());
    logger::Error("Error while unzipping file: " + zip.error().text());
    logger::Warn("Reverting Changes");  // nothing was touched yet: there is nothing to put back
    return {zip.error(), kErrorOpeningZip};
  }

  Result<std::vector<std::string>> fileList = BackupDirectory(searchDir, tempDir, folder);
  if (!fileList) return {fileList.error(), kErrorCreatingBackup};

  const std::string staged = paths.staging + "/" + folder;
  UniqueFd fileSystem(open(ApplicationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int openErrno = errno;
  UnzipResult unpacked = Unzip(*zip, paths.staging, options);
  if (unpacked.status == kErrorSuccess && !options.keyedProgram.empty()) {
    // What decides is what was written, whatever an earlier look at the
    // package found.
    if (std::optional<std::string> why = KeyRefusal(unpacked.keyIds, BaseName(zipPath), options.keyedProgram)) {
      logger::Error("Update refused: " + *why + "; bin and upgrader are kept");
      if (Status s = files::RemoveTree(paths.staging); !s.ok())
        logger::Error("Error while reverting update: " + s.error().text());
      return {Error(*why), kErrorKeyMismatch};
    }
  }
  if (unpacked.status == kErrorSuccess) {
    Status ready = files::MakeDirs(CleanPath(staged), 0777);
    if (ready.ok() && !fileSystem.valid()) ready = OsError("open", ApplicationPath, openErrno);
    if (ready.ok()) ready = FlushToDisk(fileSystem.get(), ApplicationPath);
    if (!ready.ok()) {
      unpacked.err = ready;
      unpacked.status = kErrorUnzipping;
    }
  }
  if (unpacked.status != kErrorSuccess) {
    logger::Error("Error while unzipping file: " + unpacked.err.text());
    logger::Warn("Reverting Changes");
    if (Status s = files::RemoveTree(paths.staging); !s.ok())
      logger::Error("Error while reverting update: " + s.error().text());
    return {unpacked.err, unpacked.status};
  }

  // The old entries go all at once: the staged directory takes the old one's
  // place in a single rename (a package without entries for `folder` leaves
  // it empty).
  Result<SwapKind> swapped = SwapDirectory(staged, searchDir, paths.previous);
  if (!swapped) {
    logger::Error("Error removing file: " + swapped.error().text());
    EnsureFolderPresent(searchDir, tempDir, folder, paths);
    RemoveWorkPlaces(paths);
    return {swapped.error(), kErrorRemovingFiles};
  }

  StagedMerge merge(ApplicationPath, folder, paths);
  if (Status merged = merge.Apply(); !merged.ok()) {
    logger::Error("Error while unzipping file: " + merged.error().text());
    logger::Warn("Reverting Changes");
    Status undone = merge.Undo();
    Status unswapped = UnswapDirectory(*swapped, staged, searchDir, paths.previous);
    if (!undone.ok()) logger::Error("Error while reverting update: " + undone.error().text());
    if (!unswapped.ok()) logger::Error("Error while reverting update: " + unswapped.error().text());
    EnsureFolderPresent(searchDir, tempDir, folder, paths);
    RemoveWorkPlaces(paths);
    return {merged, kErrorUnzipping};
  }

  RemoveWorkPlaces(paths);
  logger::Info("Files have been replaced successfully");
  return {{}, kErrorSuccess};
}

}  // namespace pellora::upgrader
