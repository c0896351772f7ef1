// The launcher packages bin.zip and upgrader.zip: whatever the download
// holds, the Upgrader's Unzip must not fault, must keep every entry inside
// the directory it unpacks into, must make no link or special file and set
// no set-user-ID, set-group-ID or sticky bit, and must leave no file the
// archive does not name.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "Upgrader/unzip.h"
#include "fuzz/support/confinement.h"
#include "fuzz/support/lexical_path.h"
#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "internal/archive/zip_reader.h"

using namespace pellora;

namespace {

fuzz::ScratchDir* scratch;
fuzz::ConfinementChain* chain;
std::string package;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("zip_unpack");
  static fuzz::ScratchDir dir("zip");  // removed when the target ends
  scratch = &dir;
  chain = new fuzz::ConfinementChain(*scratch, 16);
  package = *scratch / "pkg.zip";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFileOrDie(package, std::string_view(reinterpret_cast<const char*>(data), size));
  upgrader::UnzipResult result = upgrader::Unzip(package, chain->target());
  chain->Check({"pkg.zip"});

  std::set<std::string> named;
  if (auto zip = pellora::archive::ZipArchive::Open(package)) {
    for (const auto& entry : zip->entries()) {
      if (auto rel = fuzz::CleanRelative(entry.name)) fuzz::AddWithParents(*rel, named);
    }
  } else if (result.status == upgrader::kErrorSuccess) {
    fuzz::Violation("a file that is no zip archive was unpacked");
  }
  for (const std::string& rel : fuzz::ListTree(chain->target())) {
    if (!named.count(rel)) fuzz::Violation("a file the archive does not name was left: " + rel);
  }
  chain->Reset();
  return 0;
}
