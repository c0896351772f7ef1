// The checks a package passes before it is used when the build carries a
// key: keys are made here, signature files written the way tools/signpackage
// writes them.
#include <gtest/gtest.h>

#include <string>

#include "internal/packagesig/base64_text.h"
#include "internal/packagesig/dotted_version.h"
#include "internal/packagesig/ed25519_key.h"
#include "internal/packagesig/package_check.h"
#include "internal/packagesig/package_digest.h"
#include "internal/packagesig/release_statement.h"
#include "internal/packagesig/signature_file.h"
#include "internal/packagesig/signature_url.h"
#include "test_files.h"
#include "test_signing_support.h"

using namespace pellora;
using namespace pellora::packagesig;

namespace {

using namespace signing_test;

// Checks what decides whether a downloaded package may be used: its signature, digest, file name
// and version. PackageCheckTest makes two key pairs, signs manifests, by default with the first,
// and hands the result to CheckPackage; Cause cuts a refusal down to the words before its colon,
// so the tables compare causes and not whole messages. ReleaseStatementTest reuses those keys for
// manifests that list several packages, name a deployment and carry a time window. The remaining
// tests take the parts singly: signature URLs, manifest parsing, keys, versions, Base64 and
// digests.
const std::string kPackage = "the package's bytes";

// Members are initialized in declaration order, so release_ has to stand before pem_, which is
// made from it. googletest builds a new fixture for every test, so the keys are not shared between
// tests.
class PackageCheckTest : public ::testing::Test {
 protected:
  Key release_ = MakeKey(EVP_PKEY_ED25519);
  Key other_ = MakeKey(EVP_PKEY_ED25519);
  std::string pem_ = PublicPem(release_.get());
  PackageDigest digest_ = DigestOf(kPackage);

  // Signs the very text that goes into the file, because the signature covers the manifest's bytes
  // and not its meaning. A null by stands for release_, the one key that Check accepts.
  std::string Signed(const std::string& file = "bin.zip", const std::string& version = "1.2.0",
                     EVP_PKEY* by = nullptr) {
    std::string m = ManifestText(file, digest_, version);
    return SignatureFileText(m, Sign(by ? by : release_.get(), m));
  }
  Status Check(const FetchedSignature& sig, const PackageDigest& package, const std::string& installed = "1.2.0") {
    std::string_view keys[] = {pem_};
    return CheckPackage(keys, sig, package, {"bin.zip", installed});
  }
};

// The cause a refusal's text begins with; "" for a package that is used.
std::string Cause(const Status& s) {
  if (s.ok()) return "";
  return s.error().text().substr(0, s.error().text().find(':'));
}

TEST_F(PackageCheckTest, EachFaultIsRefusedWithItsCause) {
  // Same length as kPackage, so the hash alone gives it away; longer keeps the hash and differs
  // only in size.
  PackageDigest flipped = DigestOf("the package's bytez");
  PackageDigest longer = digest_;
  longer.size += 1;
  std::string manifest = ManifestText("bin.zip", digest_, "1.2.0");
  std::string signature = Sign(release_.get(), manifest);
  std::string flippedSig = signature;
  flippedSig[10] ^= 1;
  // Readers differ on which "version" counts.
  std::string twoVersions = manifest.substr(0, manifest.size() - 1) + ", \"version\": \"9.0\"}";
  std::string flippedManifest = manifest;
  flippedManifest[3] ^= 0x20;  // "file" becomes "File": still JSON, no longer signed
  // sig holds either the fetched text or the error of a failed fetch. An empty cause means the
  // package is accepted.
  struct Case {
    const char* name;
    FetchedSignature sig;
    PackageDigest package;
    std::string installed;
    std::string cause;
  } cases[] = {
      {"signed, same version", Signed(), digest_, "1.2.0", ""},
      {"signed, newer version", Signed("bin.zip", "1.10.0"), digest_, "1.9.3", ""},
      {"signed, nothing installed", Signed(), digest_, "0", ""},
      {"signed, installed version unreadable", Signed(), digest_, "", ""},
      {"fetch failed", Error("HTTP status 404"), digest_, "1.2.0", "missing signature"},
      {"error page kept by the tool", std::string("<html>404</html>"), digest_, "1.2.0", "missing signature"},
      {"empty file", std::string(""), digest_, "1.2.0", "missing signature"},
      {"flipped byte in the package", Signed(), flipped, "1.2.0", "bad signature"},
      {"package one byte longer", Signed(), longer, "1.2.0", "bad signature"},
      {"flipped byte in the signature", SignatureFileText(manifest, flippedSig), digest_, "1.2.0", "bad signature"},
      {"manifest changed after signing", SignatureFileText(flippedManifest, signature), digest_, "1.2.0",
       "bad signature"},
      {"signed by another key", Signed("bin.zip", "1.2.0", other_.get()), digest_, "1.2.0", "bad signature"},
      {"signature too short", SignatureFileText(manifest, signature.substr(0, 63)), digest_, "1.2.0",
       "bad signature"},
      {"no signature member", "{\"manifest\": \"" + EncodeBase64(manifest) + "\"}", digest_, "1.2.0",
       "bad signature"},
      {"signature file over its bound", std::string(kMaxSignatureFileBytes + 1, ' '), digest_, "1.2.0",
       "bad signature"},
      {"signature of the other package", Signed("upgrader.zip"), digest_, "1.2.0", "other package"},
      {"older version", Signed("bin.zip", "1.1.9"), digest_, "1.2.0", "older version"},
      {"older by a number, not by text", Signed("bin.zip", "1.9.0"), digest_, "1.10.0", "older version"},
      {"older than an installed pre-release", Signed("bin.zip", "7.1"), digest_, "7.2-beta", "older version"},
      {"the installed pre-release's own number", Signed("bin.zip", "7.2"), digest_, "7.2-beta", ""},
      {"a further signature by the built-in key",
       "{\"manifest\": \"" + EncodeBase64(manifest) + "\", \"signature\": \"" +
           EncodeBase64(Sign(other_.get(), manifest)) + "\", \"signatures\": [\"" + EncodeBase64(signature) + "\"]}",
       digest_, "1.2.0", ""},
      {"further signatures only",
       "{\"manifest\": \"" + EncodeBase64(manifest) + "\", \"signatures\": [\"" + EncodeBase64(signature) + "\"]}",
       digest_, "1.2.0", ""},
      {"further signatures, none by the built-in key",
       "{\"manifest\": \"" + EncodeBase64(manifest) + "\", \"signatures\": [\"" +
           EncodeBase64(Sign(other_.get(), manifest)) + "\"]}",
       digest_, "1.2.0", "bad signature"},
      {"a member named twice in the signature file",
       "{\"manifest\": \"" + EncodeBase64(manifest) + "\", \"signature\": \"" + EncodeBase64(signature) +
           "\", \"signature\": \"" + EncodeBase64(signature) + "\"}",
       digest_, "1.2.0", "bad signature"},
      {"a member named twice in the signed manifest", SignatureFileText(twoVersions, Sign(release_.get(), twoVersions)),
       digest_, "1.2.0", "bad signature"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cause(Check(c.sig, c.package, c.installed)), c.cause) << c.name;
}

TEST_F(PackageCheckTest, AnyBuiltInKeyWillDo) {
  std::string otherPem = PublicPem(other_.get());
  std::string_view otherOnly[] = {otherPem};
  // Owns both texts for the views in bothKeys. The signing key comes second, so the check has to
  // go on after a key that does not match. An empty key list refuses the package.
  std::string bothPems[] = {otherPem, pem_};
  std::string_view bothKeys[] = {bothPems[0], bothPems[1]};
  EXPECT_TRUE(CheckPackage(bothKeys, Signed(), digest_, {"bin.zip", "1.0"}).ok());
  EXPECT_EQ(Cause(CheckPackage(otherOnly, Signed(), digest_, {"bin.zip", "1.0"})), "bad signature");
  EXPECT_EQ(Cause(CheckPackage({}, Signed(), digest_, {"bin.zip", "1.0"})), "bad signature");
}

class ReleaseStatementTest : public PackageCheckTest {
 protected:
  const std::string keyId_ = std::string(64, 'c');
  PackageDigest upgrader_ = DigestOf("the upgrader's bytes");

  // An empty keyId or packages selects the default: this deployment's id, or a list of both
  // packages. The top level stays a manifest for bin.zip, so a custom list can be made to disagree
  // with it.
  std::string Statement(const std::string& version, long long signedAt, long long expiresAt,
                        const std::string& keyId = "", const std::string& packages = "") {
    std::string entries = packages.empty() ? Entry("bin.zip", digest_) + ", " + Entry("upgrader.zip", upgrader_)
                                           : packages;
    std::string m = ManifestText("bin.zip", digest_, version);
    // Takes off the closing brace so that more members can follow. The text is signed only after
    // they are in, so the signature covers the list, the id and both times.
    m.pop_back();
    m += ", \"packages\": {" + entries + "}, \"key_id\": \"" + (keyId.empty() ? keyId_ : keyId) +
         "\", \"signed_at\": " + std::to_string(signedAt) + ", \"expires_at\": " + std::to_string(expiresAt) + "}";
    return SignatureFileText(m, Sign(release_.get(), m));
  }
  static std::string Entry(const std::string& name, const PackageDigest& d) {
    return "\"" + name + "\": {\"sha256\": \"" + d.sha256 + "\", \"size\": " + std::to_string(d.size) + "}";
  }
};

TEST_F(ReleaseStatementTest, TakenOnlyWhileInForceForThisDeploymentAndNeverBackwards) {
  const long long now = 1'800'000'000;
  std::optional<TakenRelease> none;
  std::optional<TakenRelease> took4{TakenRelease{{0, 0, 0, 4}, now - 100}};
  // A statement whose expires_at equals now has expired already: the end is not part of the
  // window. A plain manifest without packages is refused here even though release_ signed it.
  struct Case {
    const char* name;
    std::string sig;
    std::string installed;
    std::optional<TakenRelease> taken;
    std::string cause;
  } cases[] = {
      {"in force", Statement("0.0.0.4", now - 10, now + 10), "0.0.0.3", none, ""},
      {"expired", Statement("0.0.0.4", now - 10, now), "0.0.0.3", none, "expired release"},
      {"another deployment", Statement("0.0.0.4", now - 10, now + 10, std::string(64, 'd')), "0.0.0.3", none,
       "other deployment"},
      {"older than installed", Statement("0.0.0.2", now - 10, now + 10), "0.0.0.3", none, "older release"},
      {"older than the one taken", Statement("0.0.0.3", now - 10, now + 10), "0.0.0.3", took4, "older release"},
      {"the one taken, signed earlier", Statement("0.0.0.4", now - 101, now + 10), "0.0.0.4", took4,
       "older release"},
      {"the one taken, signed again later", Statement("0.0.0.4", now - 99, now + 10), "0.0.0.4", took4, ""},
      {"the one taken itself", Statement("0.0.0.4", now - 100, now + 10), "0.0.0.4", took4, ""},
      {"its own package not the listed one",
       Statement("0.0.0.4", now - 10, now + 10, "", Entry("bin.zip", upgrader_) + ", " + Entry("upgrader.zip", upgrader_)),
       "0.0.0.3", none, "bad signature"},
      {"a per-package signature", Signed("bin.zip", "0.0.0.4"), "0.0.0.3", none, "bad signature"},
  };
  std::string_view keys[] = {pem_};
  for (const Case& c : cases) {
    auto got = CheckReleaseStatement(keys, c.sig, keyId_, c.installed, c.taken, now);
    EXPECT_EQ(Cause(got ? Status::Ok() : Status(got.error())), c.cause) << c.name;
  }
  auto good = CheckReleaseStatement(keys, Statement("0.0.0.4", now - 10, now + 10), keyId_, "0.0.0.3", none, now);
  ASSERT_TRUE(good) << good.error().text();
  // The entry has to bring the upgrader's own digest, so the digest of bin.zip, the package at the
  // top level, must fail against it.
  std::optional<Manifest> upgrader = PackageOf(*good, "upgrader.zip");
  ASSERT_TRUE(upgrader);
  EXPECT_TRUE(CheckDigest(*upgrader, upgrader_).ok());
  EXPECT_FALSE(CheckDigest(*upgrader, digest_).ok());
  EXPECT_EQ(UtcText(now), "2027-01-15 08:00:00 UTC");
}

// The query stays behind the longer path, and a fragment is dropped. In the last row the '?' after
// '#' belongs to the fragment, so only x=1 is kept as the query.
TEST(SignatureUrlTest, SigGoesAtTheEndOfThePath) {
  struct Case {
    const char* package;
    const char* signature;
  } cases[] = {
      {"https://h/p/bin.zip", "https://h/p/bin.zip.sig"},
      {"https://h/p/a.tar.gz?Expires=1&Signature=abc", "https://h/p/a.tar.gz.sig?Expires=1&Signature=abc"},
      {"https://h/p/a.tar.gz#frag", "https://h/p/a.tar.gz.sig"},
      {"https://h/p/a.tar.gz?x=1#frag?y", "https://h/p/a.tar.gz.sig?x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(SignatureUrl(c.package), c.signature) << c.package;
}

TEST_F(PackageCheckTest, RefusalLineNamesTheCause) {
  Status refused = Check(Signed("upgrader.zip"), digest_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(RefusalLine(refused.error()),
            "Package refused: other package: the signature is for \"upgrader.zip\", not \"bin.zip\"");
}

TEST_F(PackageCheckTest, ManifestsTheSignerGotWrongAreRefused) {
  const char* manifests[] = {
      "[]",
      "{\"file\": \"bin.zip\", \"sha256\": \"ab\", \"size\": 1, \"version\": \"1\"}",
      "{\"file\": \"bin.zip\", \"size\": 1, \"version\": \"1\"}",
      "{\"file\": \"\", \"sha256\": \"%s\", \"size\": 1, \"version\": \"1\"}",
      "{\"file\": \"bin.zip\", \"sha256\": \"%s\", \"size\": -1, \"version\": \"1\"}",
      "{\"file\": \"bin.zip\", \"sha256\": \"%s\", \"size\": 1.5, \"version\": \"1\"}",
      "{\"file\": \"bin.zip\", \"sha256\": \"%s\", \"size\": \"1\", \"version\": \"1\"}",
      "{\"file\": \"bin.zip\", \"sha256\": \"%s\", \"size\": 1, \"version\": \"1.x\"}",
      "{\"file\": \"bin.zip\", \"sha256\": \"%s\", \"size\": 1, \"version\": 1}",
  };
  // Copies each row so that %s can be replaced by 64 valid hex digits, which leaves only the fault
  // the row is about. Rows without %s have a faulty or missing hash, or are no object at all.
  for (std::string m : manifests) {
    if (size_t at = m.find("%s"); at != std::string::npos) m.replace(at, 2, std::string(64, 'a'));
    EXPECT_FALSE(ReadManifest(m).ok()) << m;
  }
  std::string upper(64, 'A');
  EXPECT_FALSE(ReadManifest("{\"file\": \"f\", \"sha256\": \"" + upper + "\", \"size\": 1, \"version\": \"1\"}").ok());
  // Size 0 is valid, and a member the reader does not know, here "later", does not spoil the
  // manifest.
  auto good = ReadManifest("{\"file\": \"f\", \"sha256\": \"" + std::string(64, 'a') +
                           "\", \"size\": 0, \"version\": \"2.0\", \"later\": true}");
  ASSERT_TRUE(good.ok()) << good.error().text();
  EXPECT_EQ(good->size, 0u);
  EXPECT_EQ(good->version, "2.0");
}

TEST(Ed25519KeyTest, OnlyEd25519PublicKeysAreTaken) {
  Key ec = MakeKey(EVP_PKEY_EC);
  Key ed448 = MakeKey(EVP_PKEY_ED448);
  EXPECT_FALSE(Ed25519PublicKey::FromPem(PublicPem(ec.get())).ok());
  EXPECT_FALSE(Ed25519PublicKey::FromPem(PublicPem(ed448.get())).ok());
  EXPECT_FALSE(Ed25519PublicKey::FromPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n").ok());
  EXPECT_FALSE(Ed25519PublicKey::FromPem("").ok());
  Key ed = MakeKey(EVP_PKEY_ED25519);
  auto key = Ed25519PublicKey::FromPem(PublicPem(ed.get()));
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_TRUE(key->Verifies("message", Sign(ed.get(), "message")));
  EXPECT_FALSE(key->Verifies("messagE", Sign(ed.get(), "message")));
}

TEST(DottedVersionTest, ComparedAsNumbersWithMissingPartsZero) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0}, {"1.2", "1.2.0.1", -1}, {"0.0.0.3", "0.0.0.3", 0},
      {"2", "1.99.99", 1},    {"010", "10", 0},    {"0", "0.0.0.1", -1},
  };
  for (const Case& c : cases) {
    auto a = ParseDottedVersion(c.a), b = ParseDottedVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = CompareVersions(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // Strict parsing wants digits separated by single dots. The last text is all digits but nineteen
  // long, and is refused although a signed 64-bit integer could hold it.
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2a", " 1", "-1", "+1", "1,2", "1234567890123456789"})
    EXPECT_FALSE(ParseDottedVersion(bad)) << bad;
  // ParseLeadingVersion keeps the parts up to the first character that does not fit: 7.2.1rc1
  // gives 7, 2, 1 and 3..4 gives just 3. With no digit at the start there is no version.
  struct Leading {
    const char* text;
    std::optional<DottedVersion> version;
  } leading[] = {
      {"7.2-beta", DottedVersion{7, 2}}, {"7.2.1rc1", DottedVersion{7, 2, 1}}, {"7.2", DottedVersion{7, 2}},
      {"7.", DottedVersion{7}},          {"3..4", DottedVersion{3}},           {"beta", std::nullopt},
      {"", std::nullopt},                {".5", std::nullopt},
  };
  for (const Leading& c : leading) EXPECT_EQ(ParseLeadingVersion(c.text), c.version) << c.text;
}

TEST(Base64Test, StrictForm) {
  struct Case {
    const char* text;
    // nullopt means refused, which keeps it apart from the empty text that decodes to no bytes.
    // Padding is required, and a blank, a line end or the URL alphabet's '-' spoils the text.
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},           {"YQ==", "a"},         {"YWI=", "ab"},        {"YWJj", "abc"},
      {"YQ", std::nullopt}, {"YQ=", std::nullopt}, {"Y Q==", std::nullopt}, {"YQ==\n", std::nullopt},
      {"Y===", std::nullopt}, {"YQ=a", std::nullopt}, {"YW-j", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
  EXPECT_EQ(EncodeBase64("abcd"), "YWJjZA==");
}

TEST(PackageDigestTest, FileAndBytesAgree) {
  const test_files::TempDir dir("pkgdigest");
  const std::string path = dir / "package";
  std::string bytes(200000, 'x');
  bytes[12345] = 'y';
  test_files::WriteFile(path, bytes, 0600);
  auto file = DigestOfFile(path);
  ASSERT_TRUE(file.ok());
  PackageDigest mem = DigestOf(bytes);
  EXPECT_EQ(file->sha256, mem.sha256);
  EXPECT_EQ(file->size, 200000u);
  // The known SHA-256 of no input, a value from outside this code; comparing file and memory alone
  // would not show a mistake that both share.
  EXPECT_EQ(DigestOf("").sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
