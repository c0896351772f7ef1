#include "internal/packagesig/signature_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/fd/unique_fd.h"

#include "internal/json/json_text.h"
#include "internal/packagesig/base64_text.h"
#include "internal/packagesig/unique_members.h"

namespace pellora::packagesig {

Result<std::string> ReadSignatureFileBytes(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Error("open " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[8192];
  // At exactly 64 KiB the loop reads once more, which tells a file of that size from a larger one.
  // The text can thus end up to one buffer past the limit, and the size check in ReadSignatureFile
  // then refuses it.
  while (text.size() <= kMaxSignatureFileBytes) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error("read " + path + ": " + std::strerror(errno));
    if (r == 0) break;
    text.append(buf, static_cast<size_t>(r));
  }
  return text;
}

namespace {

using Json = nlohmann::json;

// The name must match exactly, letter case included. An absent member and one of another type get
// different messages.
Result<std::string> StringMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return Error(std::string("no \"") + name + "\" member");
  if (!it->is_string()) return Error(std::string("\"") + name + "\" is no string");
  return it->get<std::string>();
}

bool IsLowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<Json> Object(std::string_view text, const char* what) {
  // The literal null is no signature file, though ParseObject lets it pass.
  Result<Json> parsed = pellora::json::ParseObject(text);
  if (!parsed) return Error::Wrap(what, parsed.error());
  if (!parsed->is_object()) return Error(std::string(what) + ": no JSON object");
  if (HasDuplicateMembers(text)) return Error(std::string(what) + ": a member is named twice");
  return parsed;
}

}  // namespace

Result<SignatureFile> ReadSignatureFile(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes) return Error("signature file larger than 64 KiB");
  Result<Json> object = Object(text, "signature file");
  if (!object) return object.error();
  Result<std::string> manifest = StringMember(*object, "manifest");
  if (!manifest) return Error::Wrap("signature file", manifest.error());
  std::optional<std::string> manifestBytes = DecodeBase64(*manifest);
  if (!manifestBytes) return Error("signature file: \"manifest\" is no base64");
  SignatureFile out{std::move(*manifestBytes), {}};
  std::vector<const Json*> encoded;
  if (auto one = object->find("signature"); one != object->end()) encoded.push_back(&*one);
  if (auto more = object->find("signatures"); more != object->end()) {
    if (!more->is_array()) return Error("signature file: \"signatures\" is no array");
    for (const Json& s : *more) encoded.push_back(&s);
  }
  if (encoded.empty()) return Error("signature file: no \"signature\" member");
  for (const Json* s : encoded) {
    if (!s->is_string()) return Error("signature file: a signature is no string");
    std::optional<std::string> bytes = DecodeBase64(s->get_ref<const std::string&>());
    if (!bytes) return Error("signature file: a signature is no base64");
    if (bytes->size() != 64) return Error("signature file: a signature is not 64 bytes");
    out.signatures.push_back(std::move(*bytes));
  }
  return out;
}

Result<Manifest> ReadManifest(std::string_view text) {
  Result<Json> object = Object(text, "manifest");
  if (!object) return object.error();
  Manifest m;
  Result<std::string> file = StringMember(*object, "file");
  if (!file) return Error::Wrap("manifest", file.error());
  if (file->empty()) return Error("manifest: \"file\" is empty");
  m.file = std::move(*file);
  Result<std::string> sha = StringMember(*object, "sha256");
  if (!sha) return Error::Wrap("manifest", sha.error());
  // Upper-case digits are refused because package hashes are written in lower case and compared as
  // text, so they could not match.
  if (sha->size() != 64 || !IsLowerHex(*sha)) return Error("manifest: \"sha256\" is not 64 lower-case hex digits");
  m.sha256 = std::move(*sha);
  auto size = object->find("size");
  if (size == object->end()) return Error("manifest: no \"size\" member");
  // True only for integers written without sign or fraction: 10 passes, while -1, 10.0 and "10" do
  // not. A number too large for 64 bits fails as well, since the parser keeps it as floating
  // point.
  if (!size->is_number_unsigned()) return Error("manifest: \"size\" is no whole number of bytes");
  m.size = size->get<unsigned long long>();
  Result<std::string> version = StringMember(*object, "version");
  if (!version) return Error::Wrap("manifest", version.error());
  std::optional<DottedVersion> parsed = ParseDottedVersion(*version);
  if (!parsed) return Error("manifest: \"version\" is no dotted version");
  // Both forms are kept: the text for messages, the parsed numbers for CompareVersions.
  m.version = std::move(*version);
  m.parsedVersion = std::move(*parsed);
  return m;
}

}  // namespace pellora::packagesig
