#pragma once
// Which configuration key a packaged program was built with. The build
// compiles the key's fingerprint into each program after a fixed tag; a
// program built with another key could not open the customer's record, so
// the Upgrader looks for the fingerprint in the package before it replaces
// anything.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "internal/archive/zip_reader.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Finds every tag followed by exactly 64 lowercase hex digits in data handed
// over block by block; a tag may straddle two blocks.
class KeyIdScanner {
 public:
  void Feed(std::span<const char> block);
  // The fingerprints found, once all data has been fed.
  std::set<std::string> Finish();

 private:
  // Looks at every tag in pending_ that has enough data after it (all of
  // them at the end) and keeps only what a later tag could still start in.
  void Scan(bool atEnd);

  std::string pending_;
  std::set<std::string> found_;
};

// The fingerprints in the file entry of `zip` that lands at `program`
// ("bin/Pellora") once its name is cleaned. An entry that is missing gives an
// empty set; one that cannot be read, or two that land there, an error.
Result<std::set<std::string>> PackagedKeyIds(const archive::ZipArchive& zip, std::string_view program);

// Why a package whose `program` carries the fingerprints `ids` must not be
// put in place: none, another key's, or several; nullopt when it carries
// exactly this build's.
std::optional<std::string> KeyRefusal(const std::set<std::string>& ids, std::string_view zipName,
                                      std::string_view program);

}  // namespace pellora::upgrader
