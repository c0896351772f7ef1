// Query encoding and the service addresses, exactly as they go on the wire.
#include <gtest/gtest.h>

#include "internal/https/https_client.h"
#include "internal/servicecontract/service_contract.h"

namespace {

using pellora::https::BuildUrl;
using pellora::https::QueryEscape;
namespace sc = pellora::servicecontract;

// Escaping works on bytes, not characters, with upper-case hex digits: "ü" is C3 BC in UTF-8 and
// becomes "%C3%BC". The row with the zero byte passes its length of 4, or the string would end
// before it starts.
TEST(QueryEscape, FormEncodingOfEveryByteKind) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"k=v&x", "k%3Dv%26x"},
      {"/?#%", "%2F%3F%23%25"},
      {"\xC3\xBC", "%C3%BC"},
      {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
      {"!*'()", "%21%2A%27%28%29"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

// Parameters stay in the order given, here b before a, and without any the "?" goes too.
TEST(BuildUrl, KeepsTheOrderAndLeavesOutAnEmptyQuery) {
  EXPECT_EQ(BuildUrl("h.example:8443", "/p", {}), "https://h.example:8443/p");
  EXPECT_EQ(BuildUrl("h", "/p", {{"b", "2 3"}, {"a", "&"}}), "https://h/p?b=2+3&a=%26");
}

TEST(ServiceContract, AddressesAndQueryOrder) {
  EXPECT_EQ(sc::ServiceDomainUrl("h", "t&k n"), "https://h/api/v2/service_domain?src=rs&pellora_token=t%26k+n");
  EXPECT_EQ(sc::SessionConfigUrl("h:1", "12 34"), "https://h:1/api/v2/session_config?session_key=12+34&src=pellora");
  // A blank in the version is form-encoded as "+", while the fixed agent value carries "%20"; both
  // spellings are part of the expected address. An empty version keeps its parameter, unlike an
  // empty token in JoinPageUrl below.
  EXPECT_EQ(sc::AgentCheckUrl("h", "1.2 b"), "https://h/api/v2/agent/check_update?agent_version=1.2+b&agent=linux%2064");
  EXPECT_EQ(sc::AgentCheckUrl("h", ""), "https://h/api/v2/agent/check_update?agent_version=&agent=linux%2064");
  EXPECT_EQ(sc::LauncherCheckUrl("h", "0.0.0.3"),
            "https://h/api/v1/customer_plugin/check_update?arch=64bit&format=zip&os=linux&source=pellora&version=0.0.0.3");
  EXPECT_EQ(sc::JoinPageUrl("h", "pellora", "a=b"), "https://h/pellora?pellora_token=a%3Db");
  EXPECT_EQ(sc::JoinPageUrl("h", "pellora", ""), "https://h/pellora");
}

}  // namespace
