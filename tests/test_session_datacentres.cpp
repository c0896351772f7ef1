#include <gtest/gtest.h>

#include "internal/deployment/deployment.h"
#include "launcher/session/datacentres.h"

namespace pellora::session {
namespace {

std::string HostOf(std::string_view code) {
  for (const auto& dc : deployment::DataCentres())
    if (dc.code == code) return std::string(dc.host);
  ADD_FAILURE() << "no deployment entry for " << code;
  return "";
}

TEST(SessionDataCentres, TableHoldsTheThirtyDeploymentCodes) {
  const auto& table = serverDCMap();
  ASSERT_EQ(table.size(), 30u);
  for (const auto& dc : deployment::DataCentres()) EXPECT_EQ(table.at(std::string(dc.code)), dc.host) << dc.code;
  EXPECT_EQ(HostOf("com"), deployment::DefaultHost());
}

TEST(SessionDataCentres, HostForCode) {
  const std::string def(deployment::DefaultHost());
  const std::string testDomain(deployment::InternalTestDomain());
  struct Case {
    std::string code, host;
  } cases[] = {
      {"", ""},
      {"eu", HostOf("eu")},
      {"com", def},
      {"pre_sg", HostOf("pre_sg")},
      {"EU", def},            // lookups are case-sensitive; short unknown codes get the default
      {"xyz12", def},         // 5 bytes: still short
      {"stage", HostOf("stage_com")},
      {"qa1234", "qa1234." + testDomain},  // 6 bytes: an internal test host
      {"dev-team_7", "dev-team_7." + testDomain},
      // Long codes that are no host label must not choose the address.
      {"evil.example/#", def},
      {"user@evil.example", def},
      {"host:443/x?y", def},
      {"with space", def},
  };
  for (const auto& c : cases) EXPECT_EQ(getWebserverFromDC(c.code), c.host) << "code '" << c.code << "'";
}

}  // namespace
}  // namespace pellora::session
