/*
 * Keeps the last installed release as NAME=value lines in one small file. RecordRelease writes it
 * whole, and ReadTakenRelease reads back the version and signing time that FetchReleaseTrust
 * passes to the statement check. The BIN_VERSION and UPGRADER_VERSION lines are not read here.
 */
#include "Upgrader/release_record.h"

#include <optional>
#include <string>
#include <string_view>

#include "internal/atomicfile/atomic_file.h"
#include "internal/files/regular_file.h"

namespace pellora::upgrader {
namespace {

constexpr size_t kMaxRecordBytes = 4096;

std::string RecordPath(const std::string& appPath) { return appPath + "/release"; }

// The first matching line wins, and "=" must follow the name directly, so a longer name with the
// same beginning does not match. A last line without a line feed counts, and "NAME=" gives an
// empty string, not nullopt.
std::optional<std::string> Value(std::string_view text, std::string_view name) {
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
      return std::string(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<packagesig::TakenRelease> ReadTakenRelease(const std::string& appPath) {
  // Only the record itself: a link is not followed, a FIFO not waited on,
  // and one larger than ours is no record of ours.
  files::FileText read = files::ReadRegularFile(RecordPath(appPath), kMaxRecordBytes);
  if (!read.text) return std::nullopt;
  const std::string& text = *read.text;
  std::optional<std::string> version = Value(text, "RELEASE_VERSION");
  std::optional<std::string> signedAt = Value(text, "RELEASE_SIGNED_AT");
  std::optional<packagesig::DottedVersion> parsed =
      version ? packagesig::ParseDottedVersion(*version) : std::nullopt;
  // Digits alone, 18 at most, keep std::stoll from throwing: the largest value,
  // 999999999999999999, is below the long long maximum of about 9.22e18. One bad field voids the
  // whole record.
  if (!parsed || !signedAt || signedAt->empty() || signedAt->size() > 18 ||
      signedAt->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return packagesig::TakenRelease{*parsed, std::stoll(*signedAt)};
}

Status RecordRelease(const std::string& appPath, const packagesig::ReleaseStatement& statement) {
  std::string text = "RELEASE_VERSION=" + statement.version + "\nRELEASE_SIGNED_AT=" +
                     std::to_string(statement.signedAt) + "\nBIN_VERSION=" + statement.version +
                     "\nUPGRADER_VERSION=" + statement.version + "\n";
  return atomicfile::WriteFileAtomic(RecordPath(appPath), text, 0644);
}

}  // namespace pellora::upgrader
