#pragma once
// Replacing one directory of the application directory ("bin" or
// "upgrader") with the contents of a zip package, keeping a flat backup of
// its files under temp/<folder>.
#include <optional>
#include <string>

#include "Upgrader/network.h"
#include "Upgrader/replacement_status.h"
#include "Upgrader/unzip.h"
#include "internal/packagesig/signature_file.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

struct UpgradeOutcome {
  Status err;
  std::string status;  // one of the names in replacement_status.h
};

// Downloads `url` to ApplicationPath/<folder>.zip, prepares the backup
// directory ApplicationPath/temp/<folder> and replaces
// ApplicationPath/<folder> from the package. Whatever fails, the directory
// being replaced is left complete: the old one or the new one. With a
// release key built in, the package must be signed for <folder>.zip at a
// version not older than `installedVersion`.
UpgradeOutcome Upgrade(const std::string& folder, const std::string& url,
                       const std::string& ApplicationPath, const std::string& installedVersion,
                       const Network& net);

// The first half of Upgrade: downloads the package (checked against
// `signedFor`, when there is one) and prepares the backup directory,
// touching nothing else. kErrorSuccess when the package is at
// ApplicationPath/<folder>.zip.
// `signedFor`: the signed manifest the package must match (no more of it is
// downloaded than its size); nullopt for a build without release keys.
UpgradeOutcome FetchPackage(const std::string& folder, const std::string& url,
                            const std::string& ApplicationPath, const std::optional<packagesig::Manifest>& signedFor,
                            const Network& net);

// Empties or creates the backup directory: kErrorCheckingTemp or
// kErrorCreatingTempdir on failure, kErrorSuccess otherwise.
UpgradeOutcome PrepareBackupDir(const std::string& tempDir);

// The replacement from an already downloaded package at `zipPath`: the
// package's central directory is read, the directory is backed up, the
// package is unpacked into a staging tree under `options` and swapped in.
// With options.keyedProgram set, the staged program must carry this build's
// configuration key, else nothing is swapped (kErrorKeyMismatch).
UpgradeOutcome ReplaceFromPackage(const std::string& folder, const std::string& zipPath,
                                  const std::string& ApplicationPath, const UnzipOptions& options = {});

}  // namespace pellora::upgrader
