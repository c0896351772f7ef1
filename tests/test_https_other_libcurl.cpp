// The HTTPS tests once more on another libcurl than the one the programs
// find first (OTHER_LIBCURL: a file name or path): before any test, the
// symbol table is switched over to it.
#include <gtest/gtest.h>

#include "internal/systemlibs/system_libraries.h"

namespace {

class OtherLibcurl : public ::testing::Environment {
 public:
  void SetUp() override {
    using namespace pellora::systemlibs;
    // Loaded the normal way first, so that nothing loads it again later.
    ASSERT_TRUE(LoadCurl().ok()) << LoadCurl().text();
    pellora::Status s = OpenCurl({OTHER_LIBCURL});
    ASSERT_TRUE(s.ok()) << s.text();
  }
};

const auto* const kOther = ::testing::AddGlobalTestEnvironment(new OtherLibcurl);

}  // namespace
