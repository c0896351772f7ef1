#pragma once
// Unpacking a zip package beneath a directory.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Upgrader/package_layout.h"
#include "Upgrader/replacement_status.h"
#include "internal/archive/zip_reader.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

struct UnzipOptions {
  // When set, the package may carry only this folder and the properties file.
  std::string folder;
  // When set, the key fingerprints in this entry's data ("bin/Pellora") are
  // collected as it is written: the bytes staged, not a copy read before.
  std::string keyedProgram;
  uint64_t maxBytes = kMaxUnpackedBytes;
};

struct UnzipResult {
  std::vector<std::string> names;  // joined paths of the entries handled
  Status err;
  std::string status;  // kErrorSuccess, kErrorOpeningZip or kErrorUnzipping
  std::set<std::string> keyIds;  // found in options.keyedProgram's data
};

// Unpacks every entry of `zip`, in central directory order, beneath `dest`.
// Names are cleaned and joined to `dest`; an entry that would land outside it
// is skipped, and so is one for the logs or the sealed configuration ("Logs",
// "conf", "conf.bad" at the top, logged at WARN). A package that PlanPackage
// refuses is refused before anything is written, and the data written is
// counted against options.maxBytes as it comes. Nothing is written through a
// symbolic link. Files get the entry's permission bits (never set-user-ID,
// set-group-ID or sticky) plus execute, both less the umask.
UnzipResult Unzip(const archive::ZipArchive& zip, const std::string& dest, const UnzipOptions& options = {});

// Opens `src` first; a file that is no zip archive logs "Error reading zip:
// %v" and gives kErrorOpeningZip.
UnzipResult Unzip(const std::string& src, const std::string& dest);

}  // namespace pellora::upgrader
