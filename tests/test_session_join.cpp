#include <gtest/gtest.h>

#include "internal/deployment/deployment.h"
#include "launcher/session/datacentres.h"
#include "launcher/session/join_details_parse.h"
#include "test_session_support.h"

namespace pellora::session {
namespace {

using session_test::LogSince;

TEST(SessionJoinDetails, ParsesValuesAndWarnsOnWrongTypes) {
  (void)session_test::LogFile();
  struct Case {
    const char* text;
    JoinDetails want;
    const char* warning;  // WARN line expected, or nullptr
  } cases[] = {
      {R"({"sessionKey":"123456789","email":"Ann <a@b.cc>","dc":"eu"})", {"123456789", "Ann <a@b.cc>", "eu"}, nullptr},
      {R"({"sessionKey":123456789})", {"123456789", "", ""}, nullptr},
      {R"({"sessionKey":1.5e3})", {"1500", "", ""}, nullptr},
      {R"({"sessionKey":12.6})", {"13", "", ""}, nullptr},  // "%.0f" rounds
      {"null", {"", "", ""}, nullptr},
      {R"({"dc":null,"email":"x@y.zz"})", {"", "x@y.zz", ""}, nullptr},
      {R"({"sessionKey":"a","sessionKey":"b"})", {"b", "", ""}, nullptr},  // the last one counts
      {R"({"SessionKey":"a","DC":"eu","other":1})", {"", "", ""}, nullptr},   // exact names only
      {R"({"sessionKey":true})", {"", "", ""}, "Unknown type for sessionKey: true"},
      {R"({"sessionKey":null})", {"", "", ""}, "Unknown type for sessionKey: <nil>"},
      {R"({"sessionKey":["987654321"]})", {"", "", ""}, "Unknown type for sessionKey: [REDACTED]"},
      {R"({"email":5})", {"", "", ""}, "Email is not a string: 5"},
      {R"({"email":null})", {"", "", ""}, "Email is not a string: <nil>"},
      {R"({"dc":7})", {"", "", ""}, "DC field has an unexpected type: 7"},
      {R"({"dc":{"a":1},"sessionKey":"k"})", {"k", "", ""}, "DC field has an unexpected type: {\"a\":1}"},
  };
  for (const auto& c : cases) {
    LogSince log;
    auto got = ParseJoinDetails(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(got->sessionKey, c.want.sessionKey) << c.text;
    EXPECT_EQ(got->email, c.want.email) << c.text;
    EXPECT_EQ(got->dc, c.want.dc) << c.text;
    if (c.warning) EXPECT_EQ(log.Count("WARN", c.warning), 1) << c.text << "\n" << log.Text();
    else EXPECT_EQ(log.Count("WARN", ""), 0) << c.text << "\n" << log.Text();
    EXPECT_EQ(log.Text().find("987654321"), std::string::npos);
  }
}

TEST(SessionJoinDetails, NumberKeyEqualsStringKey) {
  auto number = ParseJoinDetails(R"({"sessionKey":987654321})");
  auto text = ParseJoinDetails(R"({"sessionKey":"987654321"})");
  ASSERT_TRUE(number.ok() && text.ok());
  EXPECT_EQ(number->sessionKey, text->sessionKey);
}

TEST(SessionJoinDetails, NoObjectIsAnErrorThatNeverQuotesTheInput) {
  for (const char* text : {"[1,2]", "\"just a string\"", "", "{\"sessionKey\":\"secret-key-42", "secret-key-42"}) {
    auto got = ParseJoinDetails(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_FALSE(got.error().text().empty());
    EXPECT_EQ(got.error().text().find("secret-key-42"), std::string::npos) << got.error().text();
    EXPECT_EQ(got.error().text().find("just a string"), std::string::npos) << got.error().text();
  }
}

TEST(SessionJoinDetails, HostFromCodeOrFromTheRecord) {
  CustomerInfo record;
  record.DC = "jp";
  record.WebServer = "127.0.0.1:4443";
  const CustomerInfo before = record;

  SessionTarget fromCode = ChooseSessionTarget(record, {"k", "", "eu"});
  EXPECT_EQ(fromCode.host, getWebserverFromDC("eu"));
  EXPECT_EQ(fromCode.dc, "eu");

  LogSince log;
  SessionTarget fromRecord = ChooseSessionTarget(record, {"k", "", ""});
  EXPECT_EQ(fromRecord.host, "127.0.0.1:4443");
  EXPECT_EQ(fromRecord.dc, "jp");
  EXPECT_EQ(log.Count("INFO", "DC value is empty, using existing webserver value: 127.0.0.1:4443"), 1);
  EXPECT_EQ(record, before);
}

}  // namespace
}  // namespace pellora::session
