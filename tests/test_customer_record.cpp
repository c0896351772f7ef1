// The customer record's stored JSON text, its lenient reading and its dump.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "internal/customerrecord/customer_info.h"
#include "internal/customerrecord/string_members.h"
#include "internal/customerrecord/valid_utf8.h"

namespace pellora {
namespace {

// Each field gets its own non-empty value, so a dropped member or two swapped ones show up in a
// comparison.
CustomerInfo Filled() {
  CustomerInfo r;
  r.Name = "Ann";
  r.Company = "Acme";
  r.Email = "ann@example.org";
  r.Language = "en";
  r.PelloraToken = "tok-secret";
  r.SessionDigest = "digest-secret";
  r.DC = "eu";
  r.WebServer = "support.example.org";
  r.PathForPellora = "pellora";
  r.ActiveSessionKey = "key-secret";
  r.Title = "Support";
  return r;
}

// Empty fields are written out as empty strings, not left out. The comparison is on the whole
// text, so adding, renaming or reordering a member fails here.
TEST(CustomerRecordEncode, EmptyRecordHasAllElevenMembersInOrder) {
  EXPECT_EQ(EncodeCustomerInfo(CustomerInfo{}),
            R"({"name":"","company":"","email":"","language":"","PelloraToken":"","sessionDigest":"",)"
            R"("DC":"","WebServer":"","pathForPellora":"","activeSessionKey":"","title":""})");
}

TEST(CustomerRecordEncode, FilledRecordIsCompactAndRoundTrips) {
  const std::string text = EncodeCustomerInfo(Filled());
  EXPECT_EQ(text,
            R"({"name":"Ann","company":"Acme","email":"ann@example.org","language":"en",)"
            R"("PelloraToken":"tok-secret","sessionDigest":"digest-secret","DC":"eu",)"
            R"("WebServer":"support.example.org","pathForPellora":"pellora",)"
            R"("activeSessionKey":"key-secret","title":"Support"})");
  CustomerInfo back;
  ASSERT_TRUE(DecodeCustomerInfo(text, back).ok());
  EXPECT_EQ(back, Filled());
}

TEST(CustomerRecordEncode, EscapesHtmlSignificantAndSeparatorCharacters) {
  struct Case {
    std::string value;
    std::string stored;
  };
  const Case cases[] = {
      {"<b>", R"(\u003cb\u003e)"},
      {"a&b", R"(a\u0026b)"},
      {"x\xE2\x80\xA8y", R"(x\u2028y)"},
      {"x\xE2\x80\xA9y", R"(x\u2029y)"},
      {"say \"hi\"", R"(say \"hi\")"},
      {"back\\slash", R"(back\\slash)"},
      {"line\nbreak\ttab", R"(line\nbreak\ttab)"},
      {std::string("nul\0one\x01", 8), R"(nul\u0000one\u0001)"},
      {"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    CustomerInfo r;
    r.Title = c.value;
    const std::string text = EncodeCustomerInfo(r);
    // The title is the last member, so including the closing quote and brace in the search pins
    // both ends of the value. Extra characters on either side would make the search fail.
    EXPECT_NE(text.find("\"title\":\"" + c.stored + "\"}"), std::string::npos) << text;
    CustomerInfo back;
    ASSERT_TRUE(DecodeCustomerInfo(text, back).ok()) << text;
    EXPECT_EQ(back.Title, c.value);
  }
}

// The byte FF can't occur in UTF-8, so the encoder puts U+FFFD (EF BF BD) in its place. One bad
// field must not cost the others, which is why the name and the session key are checked too.
TEST(CustomerRecordEncode, MalformedUtf8IsRepairedSoTheRecordStaysReadable) {
  CustomerInfo r = Filled();
  r.Company = "Ac\xFFme";
  CustomerInfo back;
  ASSERT_TRUE(DecodeCustomerInfo(EncodeCustomerInfo(r), back).ok());
  EXPECT_EQ(back.Company, "Ac\xEF\xBF\xBDme");
  EXPECT_EQ(back.Name, "Ann");
  EXPECT_EQ(back.ActiveSessionKey, "key-secret");
}

TEST(ValidUtf8, RejectsEveryMalformedForm) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  const std::string bad = "\xEF\xBF\xBD";
  // Each byte that belongs to no valid sequence gets its own replacement, not one per broken
  // sequence: the cut-short "a", E2, 82 becomes "a" and two replacements, and the three bytes of a
  // surrogate become three. Valid neighbours such as the "z" after a lone continuation byte
  // survive.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC0\x80", false, bad + bad},                   // overlong NUL
      {"\xE0\x80\xAF", false, bad + bad + bad},         // overlong slash
      {"\xED\xA0\x80", false, bad + bad + bad},         // surrogate
      {"\xF4\x90\x80\x80", false, bad + bad + bad + bad},  // past U+10FFFF
      {"a\xE2\x82", false, "a" + bad + bad},            // cut short
      {"\x80z", false, bad + "z"},                      // lone continuation
      {"\xF5\x80\x80\x80", false, bad + bad + bad + bad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(ToValidUtf8(c.in), c.repaired) << testing::PrintToString(c.in);
  }
}

// The nested object and the number under unknown names must be skipped whole without counting as
// an error.
TEST(CustomerRecordDecode, AcceptsAnyOrderLetterCaseAndExtraMembers) {
  const std::string text =
      R"({"TITLE":"Support","activesessionkey":"key-secret","PathForPellora":"pellora",)"
      R"("webserver":"support.example.org","dc":"eu","SessionDigest":"digest-secret",)"
      R"("pelloratoken":"tok-secret","Language":"en","EMAIL":"ann@example.org",)"
      R"("Company":"Acme","Name":"Ann","extra":{"nested":[1,2]},"more":7})";
  CustomerInfo r;
  ASSERT_TRUE(DecodeCustomerInfo(text, r).ok());
  EXPECT_EQ(r, Filled());
}

TEST(CustomerRecordDecode, ExactNameWinsOverOtherLetterCase) {
  // Both orders are tried because a reader that simply let the first or the last match win would
  // pass one of them.
  for (const char* text : {R"({"Name":"fold","name":"exact"})", R"({"name":"exact","NAME":"fold"})"}) {
    CustomerInfo r;
    ASSERT_TRUE(DecodeCustomerInfo(text, r).ok());
    EXPECT_EQ(r.Name, "exact") << text;
  }
}

// Decoding updates the given record instead of resetting it. A bare "null" as the whole text also
// counts as success and changes nothing.
TEST(CustomerRecordDecode, NullAndAbsentMembersKeepTheirFields) {
  CustomerInfo r = Filled();
  ASSERT_TRUE(DecodeCustomerInfo(R"({"name":null,"title":"New"})", r).ok());
  CustomerInfo expected = Filled();
  expected.Title = "New";
  EXPECT_EQ(r, expected);

  ASSERT_TRUE(DecodeCustomerInfo("null", r).ok());
  EXPECT_EQ(r, expected);
}

// A failed status does not mean an untouched record: the wrong-typed name is reported, yet the
// email after it is still stored. Callers that need all or nothing must decode into a copy.
TEST(CustomerRecordDecode, WrongTypedMemberIsSkippedOthersAppliedAndReported) {
  CustomerInfo fresh;
  Status s = DecodeCustomerInfo(R"({"name":5,"email":"a"})", fresh);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("name"), std::string::npos) << s.error().text();
  CustomerInfo expected;
  expected.Email = "a";
  EXPECT_EQ(fresh, expected);

  // Into a filled record: the wrong-typed members keep their old values.
  CustomerInfo r = Filled();
  EXPECT_FALSE(DecodeCustomerInfo(R"({"company":true,"DC":["x"],"title":{},"language":"de"})", r).ok());
  expected = Filled();
  expected.Language = "de";
  EXPECT_EQ(r, expected);
}

// Unlike a wrong-typed member, broken syntax must leave the record alone. Two of the texts hold a
// readable name before the error, a trailing comma or trailing words, so the whole text has to be
// checked before a field is assigned.
TEST(CustomerRecordDecode, TextThatIsNoObjectChangesNothing) {
  for (const char* text : {"", "not json", "{", R"({"name":"a",})", "[1,2]", R"("text")", "5", "true",
                           R"({"name":"a"} trailing)"}) {
    CustomerInfo r = Filled();
    EXPECT_FALSE(DecodeCustomerInfo(text, r).ok()) << text;
    EXPECT_EQ(r, Filled()) << text;
  }
}

TEST(CustomerRecordDump, ShowsFieldNamesAndRedactsSecrets) {
  const std::string dump = DumpCustomerInfo(Filled());
  EXPECT_EQ(dump,
            "{Name:Ann Company:Acme Email:ann@example.org Language:en PelloraToken:[REDACTED] "
            "SessionDigest:[REDACTED] DC:eu WebServer:support.example.org PathForPellora:pellora "
            "ActiveSessionKey:[REDACTED] Title:Support}");
  // Empty secrets are shown as [REDACTED] as well, so the dump does not reveal whether one is set.
  EXPECT_EQ(DumpCustomerInfo(CustomerInfo{}),
            "{Name: Company: Email: Language: PelloraToken:[REDACTED] SessionDigest:[REDACTED] DC: "
            "WebServer: PathForPellora: ActiveSessionKey:[REDACTED] Title:}");
}

// A reader with its own smaller record shares the same rules.
TEST(StringMembers, SmallerRecordReadsItsMembersFromTheFullText) {
  std::string dc, web, token;
  // The table holds pointers to the local strings, so they must outlive each call that uses it.
  // Members of the full text that are not in the table are passed over without an error.
  const std::array<StringMember, 3> members = {{{"DC", &dc}, {"WebServer", &web}, {"PelloraToken", &token}}};
  ASSERT_TRUE(DecodeStringMembers(EncodeCustomerInfo(Filled()), members).ok());
  EXPECT_EQ(dc, "eu");
  EXPECT_EQ(web, "support.example.org");
  EXPECT_EQ(token, "tok-secret");

  web = "kept";
  // The number leaves "kept" in place and makes the call fail, but the token after it is still
  // applied. The names also match here in lower case.
  EXPECT_FALSE(DecodeStringMembers(R"({"webserver":1,"pelloratoken":"t2"})", members).ok());
  EXPECT_EQ(web, "kept");
  EXPECT_EQ(token, "t2");
  EXPECT_FALSE(DecodeStringMembers("[]", members).ok());
}

}  // namespace
}  // namespace pellora
