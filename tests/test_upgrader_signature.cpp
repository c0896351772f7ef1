// The Upgrader's check of a downloaded package against the signature file
// beside it at its address, over a scripted network.
#include <gtest/gtest.h>

#include <string>

#include "Upgrader/package_signature.h"
#include "test_signing_support.h"
#include "test_upgrader_support.h"

using namespace pellora;
using namespace upgrader_test;
using namespace signing_test;

namespace {

// The query and fragment make the insertion point of ".sig" matter: tacked onto the end it would
// give "?t=1#part.sig", which the scripted server, matching whole URLs, has no answer for.
constexpr const char* kUrl = "https://host.test/packages/bin.zip?t=1#part";
// Beside the package's path, the query kept and the fragment (never sent) gone.
constexpr const char* kSigUrl = "https://host.test/packages/bin.zip.sig?t=1";
const std::string kPackage = "PK-like package bytes";

// Workspace is a base, so dir_ and server_ exist before zip_ is built from them. pem_ is derived
// from key_ and has to stay declared after it.
class UpgraderSignatureTest : public ::testing::Test, public Workspace {
 protected:
  void SetUp() override { WriteFile(zip_, kPackage); }
  Result<std::optional<packagesig::Manifest>> Fetch(const std::string& installed = "1.0") {
    std::string_view keys[] = {pem_};
    return upgrader::FetchSignedManifest(kUrl, "bin.zip", installed, server_.network(), keys);
  }
  // Replaces any earlier answer; the network looks it up at request time, so this must run before
  // Fetch().
  void Serve(const std::string& sig, long status = 200) { server_.answers[kSigUrl] = {status, sig, ""}; }

  std::string zip_ = dir_ / "bin.zip";
  Key key_ = MakeKey();
  std::string pem_ = PublicPem(key_.get());
};

TEST_F(UpgraderSignatureTest, SignatureComesFirstAndTheSignedPackageStays) {
  Serve(SignedFor(key_.get(), kPackage, "bin.zip", "1.0"));
  auto manifest = Fetch();
  ASSERT_TRUE(manifest) << manifest.error().text();
  // An accepted fetch can still hold no manifest, so both layers are checked before the double
  // dereference.
  ASSERT_TRUE(manifest->has_value());
  EXPECT_EQ((*manifest)->size, kPackage.size());
  EXPECT_EQ(server_.requested, std::vector<std::string>{kSigUrl});
  Status s = upgrader::CheckDownloadedPackage(zip_, **manifest);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(ReadFile(zip_), kPackage);
  EXPECT_EQ(LogView::Get().Since().find("Package refused"), std::string::npos);
}

TEST_F(UpgraderSignatureTest, RefusedPackageIsRemovedWithOneLogLine) {
  struct Case {
    const char* name;
    std::string sig;
    long status;
    std::string line;
  } cases[] = {
      {"404 for the signature", "<html>Not Found</html>", 404, "Package refused: missing signature: "},
      {"signature of upgrader.zip", SignedFor(key_.get(), kPackage, "upgrader.zip", "1.0"), 200,
       "Package refused: other package: "},
      {"older", SignedFor(key_.get(), kPackage, "bin.zip", "0.9"), 200, "Package refused: older version: "},
      {"other bytes", SignedFor(key_.get(), kPackage + "x", "bin.zip", "1.0"), 200,
       "Package refused: bad signature: "},
  };
  for (const Case& c : cases) {
    LogView::Get().Mark();
    // An earlier case may have removed the package.
    WriteFile(zip_, kPackage);
    Serve(c.sig, c.status);
    auto manifest = Fetch();
    // A refusal may come from either step; both end in one Status, and the package check runs only
    // with a manifest in hand.
    Status s = manifest ? upgrader::CheckDownloadedPackage(zip_, **manifest) : Status(manifest.error());
    EXPECT_FALSE(s.ok()) << c.name;
    std::string log = LogView::Get().Since();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
    size_t first = log.find("Package refused");
    // If nothing was found, first + 1 wraps to 0 and this search passes, leaving the failure to
    // the check above.
    EXPECT_EQ(log.find("Package refused", first + 1), std::string::npos) << c.name << ": one line only";
    // After a failed fetch the package check never ran, so removal is not expected.
    if (manifest) {
      EXPECT_FALSE(PathExists(zip_)) << c.name;
    }
  }
}

TEST_F(UpgraderSignatureTest, WithoutAKeyNothingIsFetched) {
  // Called directly because Fetch() always passes a key. An empty key list gives success without a
  // manifest, not an error.
  auto manifest = upgrader::FetchSignedManifest(kUrl, "bin.zip", "1.0", server_.network(), {});
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->has_value());
  EXPECT_TRUE(server_.requested.empty());
}

}  // namespace
