/*
 * Walks the central directory once and works out where each entry lands, refusing the whole
 * package at the first entry that is out of scope, claims a taken name or exceeds the size limit.
 * The plan keeps one slot per entry, so its indexes match zip.entries().
 */
#include "Upgrader/package_layout.h"

#include <unordered_map>

#include "Upgrader/path_text.h"

namespace pellora::upgrader {
namespace {

// With folder "bin", "bin/x" is in scope but "binary/x" is not, because a slash must follow the
// folder's name. A plain file named "bin" and a directory named "version" are refused as well.
bool InScope(const std::string& relative, std::string_view folder, bool isDirectory) {
  if (folder.empty()) return true;
  if (relative == folder) return isDirectory;
  if (relative == kPackagePropertiesName) return !isDirectory;
  return relative.size() > folder.size() && relative.compare(0, folder.size(), folder) == 0 &&
         relative[folder.size()] == '/';
}

}  // namespace

Result<PackagePlan> PlanPackage(const archive::ZipArchive& zip, std::string_view folder, uint64_t maxBytes) {
  const std::vector<archive::ZipEntry>& entries = zip.entries();
  PackagePlan plan;
  plan.reserve(entries.size());
  // Whether the entry seen at each name was a file: two directory entries
  // for one name make one directory, anything else is two claims.
  std::unordered_map<std::string, bool> seen;
  seen.reserve(entries.size());
  uint64_t declared = 0;
  for (const archive::ZipEntry& entry : entries) {
    std::optional<std::string> relative = EntryPath(entry.name);
    plan.push_back(relative);
    // A skipped entry keeps its empty slot but takes no part in the checks below.
    if (!relative) continue;
    if (!InScope(*relative, folder, entry.isDirectory))
      return Error("package entry " + entry.name + " lies outside " + std::string(folder) + " and " +
                   std::string(kPackagePropertiesName));
    auto [at, added] = seen.try_emplace(*relative, !entry.isDirectory);
    if (!added && (at->second || !entry.isDirectory))
      return Error("package entries name " + *relative + " more than once");
    // declared never exceeds maxBytes, so the subtraction cannot wrap, while a sum of declared
    // sizes could. With a limit of 100 and 60 declared, 40 more passes and 41 is refused.
    if (entry.uncompressedSize > maxBytes - declared)
      return Error("package unpacks to more than " + std::to_string(maxBytes) + " bytes");
    declared += entry.uncompressedSize;
  }
  return plan;
}

}  // namespace pellora::upgrader
