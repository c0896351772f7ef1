/*
 * Reads and checks the signed statement that covers the packages of one release.
 * CheckReleaseStatement verifies the signature file through VerifiedManifestText, has
 * ReadReleaseStatement parse the text, then tests deployment, expiry and age in that order; the
 * first test to fail gives the refusal's cause. PackageOf turns an accepted statement into the
 * manifest of one package, for CheckDigest to compare with. IsReleaseStatement and
 * ReadReleaseStatement check no signature themselves, so their text has to be verified beforehand.
 */
#include "internal/packagesig/release_statement.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "internal/json/json_text.h"
#include "internal/packagesig/signature_file.h"

namespace pellora::packagesig {
namespace {

using Json = nlohmann::json;

Error Refuse(std::string_view cause, const std::string& why) { return Error(std::string(cause) + ": " + why); }

bool IsLowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<long long> Seconds(const Json& object, const char* name) {
  auto it = object.find(name);
  // Negative numbers, fractions and quoted numbers are not unsigned in the parser's terms and are
  // refused. The bound of 2^40 keeps the cast to long long from changing the value.
  if (it == object.end() || !it->is_number_unsigned() || it->get<unsigned long long>() > (1ULL << 40))
    return Error(std::string("release statement: \"") + name + "\" is no time in Unix seconds");
  return static_cast<long long>(it->get<unsigned long long>());
}

}  // namespace

bool IsReleaseStatement(std::string_view manifest) {
  Result<Json> parsed = pellora::json::ParseObject(manifest);
  // Presence alone decides: a manifest with "packages": 5 still counts as a statement, and
  // ReadReleaseStatement then refuses it. Text that does not parse is no statement.
  return parsed && parsed->is_object() && parsed->contains("packages");
}

Result<ReleaseStatement> ReadReleaseStatement(std::string_view manifest) {
  // ReadManifest's rules (duplicates included) hold for the whole text.
  Result<Manifest> base = ReadManifest(manifest);
  if (!base) return base.error();
  // Manifest has no place for the fields a statement adds, so the text is parsed a second time for
  // them.
  Result<Json> object = pellora::json::ParseObject(manifest);
  if (!object) return object.error();
  ReleaseStatement out;
  out.version = base->version;
  out.parsedVersion = base->parsedVersion;
  auto keyId = object->find("key_id");
  if (keyId == object->end() || !keyId->is_string() || !IsLowerHex64(keyId->get<std::string>()))
    return Error("release statement: \"key_id\" is not 64 lower-case hex digits");
  out.keyId = keyId->get<std::string>();
  Result<long long> signedAt = Seconds(*object, "signed_at");
  if (!signedAt) return signedAt.error();
  Result<long long> expiresAt = Seconds(*object, "expires_at");
  if (!expiresAt) return expiresAt.error();
  out.signedAt = *signedAt;
  out.expiresAt = *expiresAt;
  auto packages = object->find("packages");
  if (packages == object->end() || !packages->is_object() || packages->empty())
    return Error("release statement: \"packages\" is no object of packages");
  for (const auto& [name, entry] : packages->items()) {
    // For an entry that is no object both iterators are end(), and the test below stops at `sha`
    // before anything is dereferenced.
    auto sha = entry.is_object() ? entry.find("sha256") : entry.end();
    auto size = entry.is_object() ? entry.find("size") : entry.end();
    if (name.empty() || sha == entry.end() || !sha->is_string() || !IsLowerHex64(sha->get<std::string>()) ||
        size == entry.end() || !size->is_number_unsigned())
      return Error("release statement: package \"" + name + "\" needs \"sha256\" and \"size\"");
    out.packages[name] = PackageDigest{sha->get<std::string>(), size->get<unsigned long long>()};
  }
  // The package the file travels beside must be the statement's own.
  auto own = out.packages.find(base->file);
  // Keeps the two forms in one text in agreement: a client reading only the top-level fields and
  // one reading "packages" accept the same bytes for this file.
  if (own == out.packages.end() || own->second.sha256 != base->sha256 || own->second.size != base->size)
    return Error("release statement: \"" + base->file + "\" differs from its entry in \"packages\"");
  return out;
}

Result<ReleaseStatement> CheckReleaseStatement(PublicKeys keys, const FetchedSignature& signature,
                                               std::string_view keyId, const std::string& installedVersion,
                                               const std::optional<TakenRelease>& taken, long long now) {
  // The envelope and its signatures are checked as for any package.
  Result<std::string> manifestText = VerifiedManifestText(keys, signature);
  if (!manifestText) return manifestText.error();
  if (!IsReleaseStatement(*manifestText)) return Refuse("bad signature", "the signature file holds no release statement");
  Result<ReleaseStatement> statement = ReadReleaseStatement(*manifestText);
  if (!statement) return Refuse("bad signature", statement.error().text());
  if (statement->keyId != keyId)
    return Refuse("other deployment", "the release is signed for another deployment's configuration key");
  // The second of expiry itself is too late: with expiresAt 1000, a `now` of 999 passes and 1000
  // is refused.
  if (statement->expiresAt <= now)
    return Refuse("expired release", "the statement of " + statement->version + " expired " +
                                         UtcText(statement->expiresAt));
  if (std::optional<DottedVersion> installed = ParseLeadingVersion(installedVersion);
      installed && CompareVersions(statement->parsedVersion, *installed) < 0)
    return Refuse("older release", statement->version + " is older than the installed " + installedVersion);
  if (taken) {
    int order = CompareVersions(statement->parsedVersion, taken->version);
    // The signing time counts only between equal versions. After taking 1.4 signed at 500, 1.4
    // signed at 500 passes again, 1.4 signed at 499 is refused, and 1.5 passes even if signed at
    // 400.
    if (order < 0 || (order == 0 && statement->signedAt < taken->signedAt))
      return Refuse("older release", "the statement of " + statement->version + " signed " +
                                         UtcText(statement->signedAt) + " is older than the one already taken");
  }
  return statement;
}

std::optional<Manifest> PackageOf(const ReleaseStatement& statement, const std::string& file) {
  auto it = statement.packages.find(file);
  if (it == statement.packages.end()) return std::nullopt;
  // The version is the statement's own, shared by its packages; only hash and size differ by file.
  return Manifest{file, it->second.sha256, it->second.size, statement.version, statement.parsedVersion};
}

std::string UtcText(long long unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  char buf[64];
  // A time that can't be converted or formatted is shown as the bare number, so a refusal's text
  // still tells which time was meant.
  if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return std::to_string(unixSeconds);
  return buf;
}

}  // namespace pellora::packagesig
