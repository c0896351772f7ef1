// The web view's proxy is read from the environment as libcurl reads it, so
// the page load and the service requests take the same way.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "launcher/webview/environment_proxy.h"

namespace pellora::webview {
namespace {

using Vars = std::map<std::string, std::string>;

// The map stands in for the process environment, so the tests neither depend on the machine's
// proxy settings nor change them. An absent name gives a null pointer, as getenv does, which keeps
// unset apart from empty.
std::optional<EnvironmentProxy> Read(const Vars& vars) {
  return ReadEnvironmentProxy([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

TEST(EnvironmentProxy, ProxiesPerSchemeAsLibcurlChoosesThem) {
  struct Case {
    const char* what;
    Vars vars;
    std::string https, http;
  };
  const Case cases[] = {
      {"lower case first", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1", ""},
      {"upper case https", {{"HTTPS_PROXY", "http://b:2"}}, "http://b:2", ""},
      {"http only", {{"http_proxy", "http://c:3"}}, "", "http://c:3"},
      {"all_proxy for both", {{"all_proxy", "http://d:4"}}, "http://d:4", "http://d:4"},
      {"ALL_PROXY for both", {{"ALL_PROXY", "http://e:5"}}, "http://e:5", "http://e:5"},
      {"scheme variables before all_proxy",
       {{"https_proxy", "http://a:1"}, {"http_proxy", "http://c:3"}, {"all_proxy", "http://d:4"}},
       "http://a:1",
       "http://c:3"},
      {"no scheme is http", {{"https_proxy", "proxy.example:3128"}}, "http://proxy.example:3128", ""},
      {"blank is unset", {{"https_proxy", "  "}, {"HTTPS_PROXY", "http://b:2"}}, "http://b:2", ""},
      {"blanks and line ends around are dropped", {{"https_proxy", "\t http://a:1\r\n"}}, "http://a:1", ""},
      {"other control bytes are kept", {{"https_proxy", "\vhttp://a:1"}}, "\vhttp://a:1", ""},
      {"upper case HTTP_PROXY is not read", {{"HTTP_PROXY", "http://x:9"}, {"https_proxy", "http://a:1"}},
       "http://a:1",
       ""},
  };
  for (const auto& c : cases) {
    auto p = Read(c.vars);
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->https, c.https) << c.what;
    EXPECT_EQ(p->http, c.http) << c.what;
    EXPECT_FALSE(p->bypassAll) << c.what;
  }
}

// A bypass list alone gives no result, since there is no proxy to bypass.
TEST(EnvironmentProxy, NothingWithoutAProxyVariable) {
  EXPECT_FALSE(Read({}));
  EXPECT_FALSE(Read({{"HTTP_PROXY", "http://x:9"}}));  // libcurl ignores it too
  EXPECT_FALSE(Read({{"no_proxy", "example.com"}}));
  EXPECT_FALSE(Read({{"https_proxy", ""}}));
}

TEST(EnvironmentProxy, NoProxyListAndItsNamesAreKept) {
  // Splitting at the commas gives five pieces. Blanks are trimmed and the two empty pieces
  // dropped, which leaves three entries, with the leading dot and the "/8" untouched.
  auto p = Read({{"https_proxy", "http://user:secret@p:1"}, {"no_proxy", " localhost, .example.com,,10.0.0.0/8 ,"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bypass, (std::vector<std::string>{"localhost", ".example.com", "10.0.0.0/8"}));
  // Only the variables' names are kept for the log, never their values.
  EXPECT_EQ(p->sources, (std::vector<std::string>{"https_proxy", "no_proxy"}));

  // The sources name the spelling that was actually read, here NO_PROXY.
  p = Read({{"all_proxy", "http://p:1"}, {"NO_PROXY", "a.example"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bypass, (std::vector<std::string>{"a.example"}));
  EXPECT_EQ(p->sources, (std::vector<std::string>{"all_proxy", "NO_PROXY"}));

  // A lone star, once trimmed, switches the proxy off for every host.
  p = Read({{"https_proxy", "http://p:1"}, {"no_proxy", " * "}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->bypassAll);
}

}  // namespace
}  // namespace pellora::webview
