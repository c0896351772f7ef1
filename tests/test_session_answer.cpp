#include <gtest/gtest.h>

#include "internal/redaction/redaction.h"
#include "launcher/session/session_config_answer.h"
#include "internal/json/parser_message.h"

namespace pellora::session {
namespace {

TEST(SessionConfigAnswer, OutcomeTable) {
  struct Case {
    const char* body;
    std::string token;
    int64_t code;
    std::string message;
  } cases[] = {
      {R"({"representation":{"session_details":{"session_token":"tok-1"}}})", "tok-1", 200, ""},
      // Success wins over an error member beside it.
      {R"({"error":{"code":3,"message":"m"},"representation":{"session_details":{"session_token":"t"}}})", "t", 200, ""},
      {R"({"error":{"code":12.7,"message":"Session expired"}})", "", 12, "Session expired"},
      {R"({"error":{"code":-3.9,"message":"neg"}})", "", -3, "neg"},
      {R"({"error":{"code":"12","message":"M"}})", "", 0, "M"},
      {R"({"error":{"code":7,"message":5}})", "", 7, ""},
      {R"({"error":{}})", "", 0, ""},
      {R"({"error":{"code":1e300}})", "", INT64_MAX, ""},
      // An error answer never reads as success, whatever its code.
      {R"({"error":{"code":200,"message":"odd"}})", "", 0, "odd"},
      // A numeric token is no success: the error member is looked at next.
      {R"({"representation":{"session_details":{"session_token":42}},"error":{"code":9,"message":"x"}})", "", 9, "x"},
      {R"({"representation":{"session_details":{"session_token":42}}})", "", 500, "unknown error"},
      {R"({"representation":{"session_details":"tok"}})", "", 500, "unknown error"},
      {R"({"error":"text"})", "", 500, "unknown error"},
      {"null", "", 500, "unknown error"},
      {"{}", "", 500, "unknown error"},
  };
  for (const auto& c : cases) {
    SessionConfigOutcome got = ParseSessionConfigAnswer(c.body);
    EXPECT_EQ(got.token, c.token) << c.body;
    EXPECT_EQ(got.statusCode, c.code) << c.body;
    EXPECT_EQ(got.errMessage, c.message) << c.body;
  }
}

TEST(SessionConfigAnswer, NoJsonObjectGivesCodeFourWithTheParserText) {
  SessionConfigOutcome html = ParseSessionConfigAnswer("<html><body>502 Bad Gateway</body></html>");
  EXPECT_EQ(html.statusCode, 4);
  EXPECT_TRUE(html.token.empty());
  EXPECT_NE(html.errMessage.find("syntax error"), std::string::npos) << html.errMessage;

  SessionConfigOutcome array = ParseSessionConfigAnswer("[1]");
  EXPECT_EQ(array.statusCode, 4);
  EXPECT_NE(array.errMessage.find("array"), std::string::npos) << array.errMessage;

  // A cut-off answer must not bring a piece of the token into the message.
  SessionConfigOutcome cut =
      ParseSessionConfigAnswer(R"({"representation":{"session_details":{"session_token":"tok-secret-77)");
  EXPECT_EQ(cut.statusCode, 4);
  EXPECT_EQ(cut.errMessage.find("tok-secret-77"), std::string::npos) << cut.errMessage;
}

TEST(SessionRedaction, SecretsAndParserEchoes) {
  EXPECT_EQ(redaction::RedactSecrets("a KEY b KEYKEY", {"KEY"}), "a [REDACTED] b [REDACTED][REDACTED]");
  EXPECT_EQ(redaction::RedactSecrets("x abcdef y", {"abc", "abcdef"}), "x [REDACTED] y");  // longest at one place
  EXPECT_EQ(redaction::RedactSecrets("nothing", {"", "zz"}), "nothing");

  EXPECT_EQ(json::WithoutInputEcho("syntax error - invalid literal; last read: 'abc'; expected '}'"),
            "syntax error - invalid literal; expected '}'");
  EXPECT_EQ(json::WithoutInputEcho("syntax error - invalid string; last read: '\"k'; expected x'; expected '}'"),
            "syntax error - invalid string; expected '}'");
  EXPECT_EQ(json::WithoutInputEcho("error - invalid string; last read: '\"key"), "error - invalid string");
  // Input that imitates the ending is dropped with the rest of the quote.
  EXPECT_EQ(json::WithoutInputEcho("invalid string: missing closing quote; last read: '\"k'; expected SECRET99'"),
            "invalid string: missing closing quote");
  // A number too large for a double is quoted whole; it may be a session key.
  EXPECT_EQ(json::WithoutInputEcho("[json.exception.out_of_range.406] number overflow parsing '123456789e999'"),
            "[json.exception.out_of_range.406] number overflow parsing");
  EXPECT_EQ(json::WithoutInputEcho("json: cannot unmarshal array into an object"),
            "json: cannot unmarshal array into an object");
}

}  // namespace
}  // namespace pellora::session
