/*
 * Covers the two steps between a join text and the session request: ParseJoinDetails turns JSON
 * into key, email and data centre code, and ChooseSessionTarget picks the host from that code or
 * from the stored record. A field of the wrong type costs only that field and a WARN line, while a
 * text that holds neither an object nor null is an error. What is logged or returned as an error
 * must not reveal a key.
 */
#include <gtest/gtest.h>

#include <optional>

#include "internal/deployment/deployment.h"
#include "launcher/session/datacentres.h"
#include "launcher/session/join_details_parse.h"
#include "test_deep_json.h"
#include "test_session_support.h"

namespace pellora::session {
namespace {

using session_test::LogSince;

TEST(SessionJoinDetails, ParsesValuesAndWarnsOnWrongTypes) {
  (void)session_test::LogFile();
  // Where a value has the wrong type, the field stays empty and the others are still read: with dc
  // an object, the key "k" survives. An email or dc value is shown in the warning, but an array
  // given as sessionKey is redacted, since a key may sit inside it.
  struct Case {
    std::string text;
    JoinDetails want;
    std::optional<std::string> warning;  // WARN line expected
  } cases[] = {
      {R"({"sessionKey":"123456789","email":"Ann <a@b.cc>","dc":"eu"})", {"123456789", "Ann <a@b.cc>", "eu"}, std::nullopt},
      {R"({"sessionKey":123456789})", {"123456789", "", ""}, std::nullopt},
      {R"({"sessionKey":1.5e3})", {"1500", "", ""}, std::nullopt},
      {R"({"sessionKey":12.6})", {"13", "", ""}, std::nullopt},  // "%.0f" rounds
      {"null", {"", "", ""}, std::nullopt},
      {R"({"dc":null,"email":"x@y.zz"})", {"", "x@y.zz", ""}, std::nullopt},
      {R"({"sessionKey":"a","sessionKey":"b"})", {"b", "", ""}, std::nullopt},  // the last one counts
      {R"({"SessionKey":"a","DC":"eu","other":1})", {"", "", ""}, std::nullopt},   // exact names only
      {R"({"sessionKey":true})", {"", "", ""}, "Unknown type for sessionKey: true"},
      {R"({"sessionKey":null})", {"", "", ""}, "Unknown type for sessionKey: <nil>"},
      {R"({"sessionKey":["987654321"]})", {"", "", ""}, "Unknown type for sessionKey: [REDACTED]"},
      {R"({"email":5})", {"", "", ""}, "Email is not a string: 5"},
      {R"({"email":null})", {"", "", ""}, "Email is not a string: <nil>"},
      {R"({"dc":7})", {"", "", ""}, "DC field has an unexpected type: 7"},
      {R"({"dc":{"a":1},"sessionKey":"k"})", {"k", "", ""}, "DC field has an unexpected type: {\"a\":1}"},
      {R"({"sessionKey":"k","dc":)" + deep_json::Arrays() + "}", {"k", "", ""},
       "DC field has an unexpected type: " + deep_json::ShownArrays()},
      {R"({"dc":)" + deep_json::Objects() + "}", {"", "", ""},
       "DC field has an unexpected type: " + deep_json::ShownObjects()},
      {R"({"email":)" + deep_json::Arrays() + "}", {"", "", ""}, "Email is not a string: " + deep_json::ShownArrays()},
      {R"({"email":)" + deep_json::Objects() + "}", {"", "", ""}, "Email is not a string: " + deep_json::ShownObjects()},
  };
  for (const auto& c : cases) {
    // The deeply nested texts are long, so only their first 60 bytes go into the trace.
    SCOPED_TRACE(c.text.substr(0, 60));
    LogSince log;
    auto got = ParseJoinDetails(c.text);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->sessionKey, c.want.sessionKey);
    EXPECT_EQ(got->email, c.want.email);
    EXPECT_EQ(got->dc, c.want.dc);
    // Rows without a warning must log no WARN line of any wording.
    if (c.warning) EXPECT_EQ(log.Count("WARN", *c.warning), 1) << log.Text();
    else EXPECT_EQ(log.Count("WARN", ""), 0) << log.Text();
    // These digits are the key inside the array row.
    EXPECT_EQ(log.Text().find("987654321"), std::string::npos);
  }
}

TEST(SessionJoinDetails, NumberKeyEqualsStringKey) {
  // The number must be written out in plain digits, with no exponent or fraction, or it would not
  // match the key sent as text.
  auto number = ParseJoinDetails(R"({"sessionKey":987654321})");
  auto text = ParseJoinDetails(R"({"sessionKey":"987654321"})");
  ASSERT_TRUE(number.ok() && text.ok());
  EXPECT_EQ(number->sessionKey, text->sessionKey);
}

TEST(SessionJoinDetails, NoObjectIsAnErrorThatNeverQuotesTheInput) {
  // The cut-off object and the bare word both break the parse right at the secret, where a
  // parser's message tends to quote what it last read.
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

  // The code from the details wins, even though the record has a host of its own.
  SessionTarget fromCode = ChooseSessionTarget(record, {"k", "", "eu"});
  EXPECT_EQ(fromCode.host, getWebserverFromDC("eu"));
  EXPECT_EQ(fromCode.dc, "eu");

  // Created after the first choice, so only the second one's lines are counted.
  LogSince log;
  SessionTarget fromRecord = ChooseSessionTarget(record, {"k", "", ""});
  EXPECT_EQ(fromRecord.host, "127.0.0.1:4443");
  EXPECT_EQ(fromRecord.dc, "jp");
  EXPECT_EQ(log.Count("INFO", "DC value is empty, using existing webserver value: 127.0.0.1:4443"), 1);
  // Choosing a target only reads the record; storing anything is left to the caller.
  EXPECT_EQ(record, before);
}

}  // namespace
}  // namespace pellora::session
