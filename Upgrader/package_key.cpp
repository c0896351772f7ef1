/*
 * Reads a packaged program block by block and collects the key fingerprints that follow a fixed
 * tag in it. PackagedKeyIds finds the entry, passes its blocks to KeyIdScanner::Feed and ends with
 * Finish, which settles what Feed had to leave open. KeyRefusal then turns the resulting set into
 * a reason to refuse the package, or nullopt.
 */
#include "Upgrader/package_key.h"

#include <optional>
#include <vector>

#include "Upgrader/path_text.h"
#include "internal/deployment/deployment.h"

namespace pellora::upgrader {
namespace {

using deployment::kKeyIdDigits;
using deployment::kKeyIdTag;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

void KeyIdScanner::Feed(std::span<const char> block) {
  pending_.append(block.data(), block.size());
  Scan(false);
}

std::set<std::string> KeyIdScanner::Finish() {
  // The bytes held back are judged now that no more can follow. The set is moved out, so one
  // scanner serves one entry.
  Scan(true);
  pending_.clear();
  return std::move(found_);
}

void KeyIdScanner::Scan(bool atEnd) {
  // A fingerprint is the digits and then no further hex digit.
  const size_t record = kKeyIdTag.size() + kKeyIdDigits;
  size_t pos = 0;
  for (;;) {
    pos = pending_.find(kKeyIdTag, pos);
    if (pos == std::string::npos) break;
    // A record is judged once the byte after its digits has arrived, since a further hex digit
    // there would disqualify it. With a tag of T bytes and 64 digits that takes T + 65 bytes;
    // until then the tag and what follows it stay at the front for the next Feed.
    if (!atEnd && pos + record + 1 > pending_.size()) {
      pending_.erase(0, pos);
      return;
    }
    const std::string_view digits = std::string_view(pending_).substr(pos + kKeyIdTag.size(), kKeyIdDigits);
    const bool ended = pos + record == pending_.size() || !IsLowerHex(pending_[pos + record]);
    if (digits.size() == kKeyIdDigits && ended) {
      bool hex = true;
      for (char c : digits) hex = hex && IsLowerHex(c);
      if (hex) found_.emplace(digits);
    }
    // One byte on, not a whole record, so that a tag beginning inside a rejected record is still
    // found.
    pos += 1;
  }
  // No tag starts before the last few bytes; those may begin one.
  const size_t keep = std::min(pending_.size(), kKeyIdTag.size() - 1);
  pending_.erase(0, pending_.size() - keep);
}

Result<std::set<std::string>> PackagedKeyIds(const archive::ZipArchive& zip, std::string_view program) {
  const std::vector<archive::ZipEntry>& entries = zip.entries();
  // By the name it lands at, as unpacking cleans it: "./bin/Pellora" is the
  // program as much as "bin/Pellora".
  std::optional<size_t> found;
  for (size_t i = 0; i < entries.size(); ++i) {
    // EntryPath gives nullopt for a name outside the root, which compares unequal to any program
    // and is skipped too.
    if (entries[i].isDirectory || EntryPath(entries[i].name) != program) continue;
    if (found) return Error("package entries name " + std::string(program) + " more than once");
    found = i;
  }
  if (!found) return std::set<std::string>{};
  Result<archive::ZipEntryReader> reader = zip.OpenEntry(*found);
  if (!reader) return reader.error();
  KeyIdScanner scanner;
  for (;;) {
    Result<std::optional<std::span<const char>>> block = reader->ReadBlock();
    if (!block) return block.error();
    // An empty block ends the entry; a read error has already returned above, dropping the
    // fingerprints found so far.
    if (!*block) break;
    scanner.Feed(**block);
  }
  return scanner.Finish();
}

std::optional<std::string> KeyRefusal(const std::set<std::string>& ids, std::string_view zipName,
                                      std::string_view program) {
  const std::string whose = std::string(zipName) + "'s " + std::string(program);
  if (ids.empty()) return whose + " carries no configuration key id";
  if (ids.size() > 1) return whose + " carries more than one configuration key id";
  // The two tests above leave exactly one id, so begin() can be dereferenced.
  if (*ids.begin() != deployment::KeyId()) return std::string(zipName) + " was built with another configuration key";
  return std::nullopt;
}

}  // namespace pellora::upgrader
