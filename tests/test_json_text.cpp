// The text form of JSON values in messages: the library's compact text for
// everything real, and a bounded one for values nested or grown without end.
#include <gtest/gtest.h>

#include "internal/json/json_text.h"
#include "test_deep_json.h"

namespace {

using pellora::json::CompactText;
using pellora::json::DefaultText;
using pellora::json::kElided;
using pellora::json::kShownBytes;

// Parses without exceptions, so that a bad text shows up as a discarded value and a test failure.
// The message quotes 80 bytes at most, because some inputs are nested 200000 deep.
nlohmann::json Parse(const std::string& text) {
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << text.substr(0, 80);
  return v;
}

// Only the outermost value gets special treatment: a string loses its quotes and null becomes
// "<nil>". Inside a container both keep their JSON form, as the rows with "" and null in arrays
// show. In the last row the opening bracket and quote use 2 of the kShownBytes, which leaves
// kShownBytes - 2 for the x's.
TEST(JsonText, DefaultTextOfEveryShape) {
  const std::string longText(3 * kShownBytes, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"string bare", R"("a b")", "a b"},
      {"null", "null", "<nil>"},
      {"number", "12", "12"},
      {"fraction", "1.5", "1.5"},
      {"boolean", "false", "false"},
      {"empty containers", R"([{},[],""])", R"([{},[],""])"},
      {"object in key order", R"({"b":[1,null,true],"a":{"c":"\u00e9\n"}})", R"({"a":{"c":"é\n"},"b":[1,null,true]})"},
      {"escapes as the library writes them", R"(["\"\\\u0001<"])", R"(["\"\\\u0001<"])"},
      {"at the shown depth", deep_json::Arrays(pellora::json::kShownDepth),
       deep_json::Arrays(pellora::json::kShownDepth)},
      {"one level deeper", deep_json::Arrays(pellora::json::kShownDepth + 1), deep_json::ShownArrays()},
      {"arrays 200000 deep", deep_json::Arrays(), deep_json::ShownArrays()},
      {"objects 200000 deep", deep_json::Objects(), deep_json::ShownObjects()},
      {"a long string inside an array", "[\"" + longText + "\"]", "[\"" + longText.substr(0, kShownBytes - 2) + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json v = Parse(c.text);
    EXPECT_EQ(DefaultText(v), c.shown);
  }
}

TEST(JsonText, CompactTextIsTheLibrarysTextWithinTheBounds) {
  for (const char* text : {R"({"k":[1,2,{"x":"y z"}],"e":{}})", "[]", "null", R"("s")", "-0.0", "1e300"}) {
    nlohmann::json v = Parse(text);
    EXPECT_EQ(CompactText(v), v.dump()) << text;
  }
}

TEST(JsonText, LongTextIsCutAtACharacterBoundary) {
  std::string many = "[";
  // An element takes 4 bytes, two quotes around a two-byte "é", and a comma: 15001 bytes with the
  // brackets.
  for (int i = 0; i < 3000; ++i) many += std::string(i ? "," : "") + "\"\xC3\xA9\"";
  many += "]";
  std::string shown = CompactText(Parse(many));
  ASSERT_TRUE(shown.ends_with(kElided));
  EXPECT_LE(shown.size(), kShownBytes + kElided.size());
  // A UTF-8 character has at most 4 bytes, so backing up to a boundary costs no more than that.
  EXPECT_GE(shown.size(), kShownBytes - 4 + kElided.size());
  const std::string body = shown.substr(0, shown.size() - kElided.size());
  // C3 is the first byte of "é"; ending on it would mean that A9 was cut off.
  EXPECT_NE(static_cast<unsigned char>(body.back()), 0xC3) << "cut inside a character";
  // The input is already compact, so the shown part must be a prefix of it.
  EXPECT_TRUE(many.starts_with(body));
}

TEST(JsonText, DeepValuesParseAndGoAway) {
  // Parsing and destroying are the library's; both must stay off the stack.
  for (const std::string& text : {deep_json::Arrays(), deep_json::Objects(), "{\"a\":" + deep_json::Arrays() + "}"}) {
    auto parsed = pellora::json::ParseObject(text);
    // An array parses but is no object, so it is refused. The value is destroyed at the end of
    // each pass, which covers the second half of the claim.
    EXPECT_EQ(parsed.ok(), text[0] == '{');
  }
}

}  // namespace
