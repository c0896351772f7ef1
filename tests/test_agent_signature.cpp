// The name an agent package's signature must carry: the file name in its
// download address.
#include <gtest/gtest.h>

#include "launcher/agent/package_signature.h"

namespace {

TEST(AgentPackageNameTest, LastPathPartWithoutQueryOrFragment) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://h.test/packages/agent-7.2.tar.gz", "agent-7.2.tar.gz"},
      {"https://h.test/a/b/agent.tar.gz?token=x/y.tar.gz", "agent.tar.gz"},
      {"https://h.test/agent.tar.gz#part/other", "agent.tar.gz"},
      {"https://h.test/dir/", ""},
      {"https://h.test", ""},
      {"https://h.test?x=/a.tar.gz", ""},
      // As the server decodes it.
      {"https://h.test/agent%2D7.2.tar.gz", "agent-7.2.tar.gz"},
      {"https://h.test/agent%2d7.2%2Etar.gz", "agent-7.2.tar.gz"},
      {"https://h.test/a%2Fagent.tar.gz", ""},
      {"https://h.test/agent%00.tar.gz", ""},
      {"https://h.test/agent%2.tar.gz", ""},
      {"https://h.test/agent%", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pellora::agent::PackageFileName(c.url), c.name) << c.url;
}

}  // namespace
