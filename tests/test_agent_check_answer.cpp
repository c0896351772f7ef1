// The service's answer to the agent update check.
#include <gtest/gtest.h>

#include "launcher/agent/check_answer.h"

namespace {

using pellora::agent::ParseAgentCheckAnswer;
using pellora::agent::UpdateNeeded;

TEST(AgentCheckAnswer, OnlyTheTextFalseSkipsTheUpdate) {
  struct Case {
    const char* body;
    bool needed;
    std::string url;
  };
  const std::vector<Case> cases = {
      {R"({"representation":{"AGENT":{"update_needed":"false","download_url":"https://h/a.tar.gz"}}})", false,
       "https://h/a.tar.gz"},
      {R"({"representation":{"AGENT":{"update_needed":"False","download_url":"https://h/b"}}})", true, "https://h/b"},
      {R"({"representation":{"AGENT":{"update_needed":"true"}}})", true, ""},
      {R"({"representation":{"AGENT":{"update_needed":""}}})", true, ""},
      {R"({"representation":{"AGENT":{"download_url":"https://h/c"}}})", true, "https://h/c"},
      {R"({"Representation":{"agent":{"Update_Needed":"false"}}})", false, ""},
      {R"({"representation":{"AGENT":{"UPDATE_NEEDED":"false","update_needed":"true"}}})", true, ""},
      {R"({"representation":{"AGENT":{"update_needed":null,"download_url":null}}})", true, ""},
      {R"({"representation":{"AGENT":null}})", true, ""},
      {R"({"representation":null})", true, ""},
      {R"({"error":{"code":401,"message":"denied"}})", true, ""},
      {"null", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = ParseAgentCheckAnswer(c.body);
    ASSERT_TRUE(a.ok()) << a.error().text();
    EXPECT_EQ(UpdateNeeded(*a), c.needed);
    EXPECT_EQ(a->downloadUrl, c.url);
  }
}

TEST(AgentCheckAnswer, MembersOfTheWrongKindAreParseErrors) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"representation":{"AGENT":{"update_needed":false}}})",
       "json: cannot unmarshal boolean into update_needed of type string"},
      {R"({"representation":{"AGENT":{"download_url":5}}})",
       "json: cannot unmarshal number into download_url of type string"},
      {R"({"representation":{"AGENT":"x"}})", "json: cannot unmarshal string into AGENT of type object"},
      {R"({"representation":[]})", "json: cannot unmarshal array into representation of type object"},
      {"[1]", "json: cannot unmarshal array into an object"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    auto a = ParseAgentCheckAnswer(body);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().text(), error);
  }
  EXPECT_FALSE(ParseAgentCheckAnswer("<html>not found</html>").ok());
  EXPECT_FALSE(ParseAgentCheckAnswer("").ok());
}

}  // namespace
