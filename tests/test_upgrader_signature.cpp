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

constexpr const char* kUrl = "https://host.test/packages/bin.zip?t=1";
const std::string kPackage = "PK-like package bytes";

class UpgraderSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(zip_, kPackage);
    LogView::Get().Mark();
  }
  Status Check(const std::string& installed = "1.0") {
    std::string_view keys[] = {pem_};
    return upgrader::CheckPackageSignature(kUrl, zip_, installed, server_.network(), keys);
  }
  void Serve(const std::string& sig, long status = 200) { server_.answers[std::string(kUrl) + ".sig"] = {status, sig, ""}; }

  TempDir dir_;
  std::string zip_ = dir_ / "bin.zip";
  Key key_ = MakeKey();
  std::string pem_ = PublicPem(key_.get());
  FakeServer server_;
};

TEST_F(UpgraderSignatureTest, SignedPackageStaysAndTheSignatureFileGoes) {
  Serve(SignedFor(key_.get(), kPackage, "bin.zip", "1.0"));
  Status s = Check();
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(server_.requested, std::vector<std::string>{std::string(kUrl) + ".sig"});
  EXPECT_EQ(ReadFile(zip_), kPackage);
  EXPECT_FALSE(PathExists(zip_ + ".sig"));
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
    WriteFile(zip_, kPackage);
    Serve(c.sig, c.status);
    Status s = Check();
    EXPECT_FALSE(s.ok()) << c.name;
    std::string log = LogView::Get().Since();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
    size_t first = log.find("Package refused");
    EXPECT_EQ(log.find("Package refused", first + 1), std::string::npos) << c.name << ": one line only";
    EXPECT_FALSE(PathExists(zip_)) << c.name;
    EXPECT_FALSE(PathExists(zip_ + ".sig")) << c.name;
  }
}

TEST_F(UpgraderSignatureTest, WithoutAKeyNothingIsFetched) {
  Status s = upgrader::CheckPackageSignature(kUrl, zip_, "1.0", server_.network(), {});
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(server_.requested.empty());
  EXPECT_EQ(ReadFile(zip_), kPackage);
}

}  // namespace
