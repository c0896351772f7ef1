#include "internal/sealedconf/sealed_file.h"

#include <optional>
#include <string>

#include "internal/files/regular_file.h"
#include "internal/logger/logger.h"

namespace pellora::sealedconf {
namespace {

// A record of eleven text fields is a few kilobytes; the bound only keeps a
// file without end (a device, a growing file) from holding the program.
constexpr size_t kMaxSealedBytes = 16 << 20;

// The whole file. nullopt with `refused` empty: it cannot be read (missing,
// no permission); with `refused` set: what stands there is no configuration
// file of ours.
std::optional<std::string> ReadWhole(const std::string& path, std::string& refused) {
  files::FileText read = files::ReadRegularFile(path, kMaxSealedBytes);
  using Kind = files::FileFailure::Kind;
  switch (read.failure.kind) {
    case Kind::kNone:
    case Kind::kSystem: break;
    case Kind::kLink: refused = path + " is a symbolic link"; break;
    case Kind::kNotRegular: refused = path + " is not a regular file"; break;
    case Kind::kTooLarge: refused = path + " is larger than " + std::to_string(kMaxSealedBytes) + " bytes"; break;
  }
  return std::move(read.text);
}

}  // namespace

Result<std::string> OpenSealedFile(const std::string& path, const Key& key) {
  std::string refused;
  std::optional<std::string> sealed = ReadWhole(path, refused);
  if (!sealed) {
    if (!refused.empty()) logger::Error("Error reading configuration file: " + refused + "; it is not read");
    return Error("Application Error 800", ErrorCode::ReadFailed);
  }
  Result<std::string> plaintext = Decrypt(*sealed, key);
  if (!plaintext) {
    logger::Error("Error decrypting data: " + plaintext.error().text());
    return Error("Application Error 600");
  }
  return plaintext;
}

Error NotARecord() { return Error("Application Error 700"); }

}  // namespace pellora::sealedconf
