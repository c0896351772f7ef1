// The HTTPS tests once more with the GnuTLS build of libcurl, the one a
// desktop with WebKitGTK often has instead of the OpenSSL build: before any
// test, the table is switched over to it.
#include <gtest/gtest.h>

#include "internal/systemlibs/system_libraries.h"

namespace {

class GnutlsCurl : public ::testing::Environment {
 public:
  void SetUp() override {
    using namespace pellora::systemlibs;
    // Loaded the normal way first, so that nothing loads it again later.
    ASSERT_TRUE(LoadCurl().ok()) << LoadCurl().text();
    pellora::Status s = OpenCurl({"libcurl-gnutls.so.4"});
    ASSERT_TRUE(s.ok()) << s.text() << " (scripts/setup-deps installs libcurl3-gnutls)";
  }
};

const auto* const kGnutls = ::testing::AddGlobalTestEnvironment(new GnutlsCurl);

}  // namespace
