// A package's signature file, and the manifest inside it: any bytes, as a
// service or a host in between may send them. Neither reader may fault; what
// they take has the documented form; and no input is ever accepted as
// signed by a key made here, whose private half the fuzzer never sees.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "internal/packagesig/base64_text.h"
#include "internal/packagesig/dotted_version.h"
#include "internal/packagesig/package_check.h"
#include "internal/packagesig/package_digest.h"
#include "internal/packagesig/signature_file.h"

using namespace pellora;
using namespace pellora::packagesig;

namespace {

std::string MakePublicPem() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) fuzz::Violation("no test key");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return pem;
}

void CheckManifest(std::string_view text) {
  Result<Manifest> m = ReadManifest(text);
  if (!m) return;
  if (m->file.empty()) fuzz::Violation("a manifest taken with an empty file name");
  if (m->sha256.size() != 64 || m->sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
    fuzz::Violation("a manifest taken with the hash \"" + m->sha256 + "\"");
  auto again = ParseDottedVersion(m->version);
  if (!again || *again != m->parsedVersion) fuzz::Violation("a manifest's version not read as it parses");
}

void CheckSignatureFile(std::string_view text) {
  // Made once, never freed: the target runs until the process ends.
  static const std::string* const publicPem = new std::string(MakePublicPem());
  CheckManifest(text);
  Result<SignatureFile> file = ReadSignatureFile(text);
  if (file) {
    for (const std::string& signature : file->signatures)
      if (signature.size() != 64) fuzz::Violation("a signature taken that is not 64 bytes");
    if (DecodeBase64(EncodeBase64(file->manifest)) != file->manifest)
      fuzz::Violation("the manifest's base64 does not come back the same");
    CheckManifest(file->manifest);
  }
  // Whatever the manifest says, it was not signed with the key made here.
  PackageDigest package = DigestOf("package");
  std::string_view keys[] = {*publicPem};
  Status checked = CheckPackage(keys, std::string(text), package, {"bin.zip", "0"});
  if (checked.ok()) fuzz::Violation("a package accepted under a key whose private half nobody has");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("signature_file", fuzz::Runs::AsGiven, CheckSignatureFile)
