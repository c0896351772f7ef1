#pragma once
// What one update package may hold, judged from its central directory alone
// before anything is written: each entry's cleaned name at most once, only
// the package's own folder and the properties file, and no more data than
// kMaxUnpackedBytes in all. A second entry for one name would decide what
// lands there after the key check read the first; an entry for the other
// package's folder would put a program in place that no key check read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/archive/zip_reader.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// The most the files of one package may hold together: several times any
// launcher build, and far short of filling a disk from a small, highly
// compressed download.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{2} << 30;  // 2 GiB

// The properties file, the one name a package may carry beside its folder.
inline constexpr std::string_view kPackagePropertiesName = "version";

// Where each entry lands, relative to the unpacking root, in central
// directory order; nullopt for an entry that would land outside it (skipped).
using PackagePlan = std::vector<std::optional<std::string>>;

// The plan of `zip`, or the reason it is refused. With `folder` set, every
// entry must lie in `folder` or be the properties file.
Result<PackagePlan> PlanPackage(const archive::ZipArchive& zip, std::string_view folder,
                                uint64_t maxBytes = kMaxUnpackedBytes);

}  // namespace pellora::upgrader
