// The page bridge against a web view double: what each script function
// stores, answers and hands over.
#include <gtest/gtest.h>

#include <map>

#include "launcher/bridge/console_relay.h"
#include "launcher/bridge/handler.h"
#include "launcher/bridge/page_scripts.h"
#include "launcher/bridge/script_literal.h"
#include "test_bridge_support.h"
#include "test_deep_json.h"

namespace {

using namespace pellora;
using bridge_test::FakeMessage;
using bridge_test::FakeView;

// Runs the real handler on a record and a view double, with services that only note what they were
// given. handler_ is declared after the containers its services write to, so it is destroyed
// before them.
class Bridge : public ::testing::Test {
 protected:
  Bridge()
      : handler_(record_, view_,
                 Handler::Services{[this](const CustomerInfo& r) {
                                     saved_.push_back(r);
                                     return saveResult_;
                                   },
                                   [this](CustomerInfo&, const std::string& t, session::JoinReporter&, const Cancellation&) {
                                     joins_.push_back(t);
                                     return session::JoinOutcome{};
                                   }}) {
    for (auto& f : BridgeFunctions(handler_)) functions_[f.name] = f.callback;
  }

  // Calls a script function as the page would, and lets a join it started
  // end; returns how the message's text was taken.
  std::vector<bool> Post(const std::string& name, const std::string& text = "") {
    // The message lives until the loop below has ended. asked gets one entry for each time the
    // text was taken: true when it was taken as a secret, false when not, and it stays empty if
    // the text was never read.
    FakeMessage m(text);
    functions_.at(name)(m);
    EXPECT_TRUE(view_.RunLoopUntil([&] { return !handler_.JoinRunning(); })) << name;
    return m.asked;
  }

  CustomerInfo record_;
  FakeView view_;
  std::vector<CustomerInfo> saved_;
  std::vector<std::string> joins_;
  Status saveResult_;
  Handler handler_;
  std::map<std::string, WebViewInterface::Callback> functions_;
};

TEST_F(Bridge, EighteenFunctionsInBindingOrder) {
  // Whole vectors are compared, so an added, missing or reordered function fails the test, not
  // just a renamed one.
  std::vector<std::string> names;
  for (auto& f : BridgeFunctions(handler_)) names.push_back(f.name);
  const std::vector<std::string> expected = {
      "getRRSessionDigest",  "sendRRSessionDigestToNative",     "clearPelloraDigest",
      "clearRRSessionDigest", "sendCustomerDetailsToNative",    "sendPelloraTitleToNative",
      "consoleHandler",      "pelloraLoaded",                   "sendJoinDetailsToNative",
      "sendJoinReportAbuseLinkToNative", "sendProxyDetailsToNative", "sendRRSessionKeyToNative",
      "getCustomerDetails",  "getProxyDetails",                 "getActiveSessionKey",
      "clearActiveSessionKey", "getSystemOs",                   "openProxy"};
  EXPECT_EQ(names, expected);
}

TEST_F(Bridge, MessageTextTakenOnlyWhereUsedAndSecretWhereItMatters) {
  // An empty list means that the function must not touch the message's text at all; {true} means
  // taken once, as a secret. The digest, the join details and the session key are the texts taken
  // that way.
  const std::map<std::string, std::vector<bool>> expected = {
      {"getRRSessionDigest", {}},          {"sendRRSessionDigestToNative", {true}},
      {"clearPelloraDigest", {}},          {"clearRRSessionDigest", {}},
      {"sendCustomerDetailsToNative", {false}}, {"sendPelloraTitleToNative", {false}},
      {"consoleHandler", {false}},         {"pelloraLoaded", {}},
      {"sendJoinDetailsToNative", {true}}, {"sendJoinReportAbuseLinkToNative", {false}},
      {"sendProxyDetailsToNative", {}},    {"sendRRSessionKeyToNative", {true}},
      {"getCustomerDetails", {}},          {"getProxyDetails", {}},
      {"getActiveSessionKey", {false}},    {"clearActiveSessionKey", {}},
      {"getSystemOs", {}},                 {"openProxy", {}}};
  for (const auto& [name, asked] : expected) EXPECT_EQ(Post(name, "{}"), asked) << name;
}

TEST_F(Bridge, DigestAndActiveKeyStoredAnsweredAndCleared) {
  Post("getRRSessionDigest");
  Post("sendRRSessionDigestToNative", "dig'est");
  // The two digest clearing functions leave the stored digest as it is: the second answer still
  // carries it, and the only save is the one made when the digest was stored.
  Post("clearRRSessionDigest");
  Post("clearPelloraDigest");
  Post("getRRSessionDigest");
  EXPECT_EQ(view_.scripts, (std::vector<std::string>{"window.receiveRRSessionDigest('')",
                                                     "window.receiveRRSessionDigest('dig\\'est')"}));
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].SessionDigest, "dig'est");

  view_.scripts.clear();
  // Set directly in the record, so this causes no save. The second entry in saved_ then comes from
  // clearing the key, and asking for it saves nothing.
  record_.ActiveSessionKey = "key-1";
  Post("getActiveSessionKey", "anything");
  Post("clearActiveSessionKey");
  Post("getActiveSessionKey");
  EXPECT_EQ(view_.scripts, (std::vector<std::string>{"window.receiveActiveSessionKey('key-1')",
                                                     "window.receiveActiveSessionKey('')"}));
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1].ActiveSessionKey, "");
  EXPECT_EQ(saved_[1].SessionDigest, "dig'est");  // the whole record is saved
}

TEST_F(Bridge, CustomerDetailsFromThePage) {
  // Member names match in any letter case, as "NAME" shows. A value that is not a string leaves
  // its field alone while the other fields are still taken, and text that is no JSON object
  // changes nothing.
  struct Case {
    const char* text;
    CustomerInfo before, after;
  } cases[] = {
      {R"({"NAME":"Ann","company":"Co"})", {}, {.Name = "Ann", .Company = "Co"}},
      {R"({"WebServer":"other.example:443"})", {.WebServer = "a.example"}, {.WebServer = "other.example:443"}},
      {"null", {.Name = "kept"}, {.Name = "kept"}},
      {R"({"name":5,"company":"Co2"})", {.Name = "kept"}, {.Name = "kept", .Company = "Co2"}},
      {"not json", {.Name = "kept"}, {.Name = "kept"}},
      {R"(["name"])", {.Name = "kept"}, {.Name = "kept"}},
      {R"({"name":null,"email":"e@x"})", {.Name = "kept"}, {.Name = "kept", .Email = "e@x"}},
  };
  for (const auto& c : cases) {
    // The record is assigned in place because the handler works on this very object; its state
    // before each case is what the fields are merged into.
    record_ = c.before;
    saved_.clear();
    Post("sendCustomerDetailsToNative", c.text);
    EXPECT_EQ(record_, c.after) << c.text;
    ASSERT_EQ(saved_.size(), 1u) << c.text;  // saved in every case
    EXPECT_EQ(saved_[0], c.after) << c.text;
  }
}

TEST_F(Bridge, CustomerDetailsRoundTripWithQuotesAndNonAscii) {
  Post("sendCustomerDetailsToNative", R"({"name":"Jo \"JJ\" Zoë","company":"A'B","email":"j@x","language":"de"})");
  Post("getCustomerDetails");
  ASSERT_EQ(view_.scripts.size(), 1u);
  // The answer is a script object and not a quoted string, so the apostrophe in A'B stays bare
  // while the double quotes in the name stay escaped.
  EXPECT_EQ(view_.scripts[0],
            R"(window.receiveCustomerDetails({"name":"Jo \"JJ\" Zoë","company":"A'B","email":"j@x","language":"de"}))");
}

TEST_F(Bridge, TitleSetOnTheWindowAndKeptUnsaved) {
  Post("sendPelloraTitleToNative", "Support – Ünïcode");
  Post("sendPelloraTitleToNative", "");
  // An empty title is passed on like any other, so the window's title can be emptied. The record's
  // own Title plays no part in it.
  EXPECT_EQ(view_.titles, (std::vector<std::string>{"Support – Ünïcode", ""}));
  EXPECT_EQ(record_.Title, "");
  EXPECT_TRUE(saved_.empty());
}

TEST_F(Bridge, JoinDetailsHandedOver) {
  record_.Email = "a\"b@x";
  Post("sendJoinDetailsToNative", R"({"sessionKey":"k"})");
  Post("sendRRSessionKeyToNative", "k\"1");
  // Join details go to the join word for word. A bare session key is first wrapped into the same
  // JSON form together with the record's email, and the quotes in both values are escaped.
  EXPECT_EQ(joins_, (std::vector<std::string>{R"({"sessionKey":"k"})", R"({"sessionKey":"k\"1","email":"a\"b@x"})"}));
}

TEST_F(Bridge, SystemOsAndLoggingOnlyFunctions) {
  // The assignment yields the record, so the copy and the record start equal, and a later change
  // to any field shows in the comparison.
  const CustomerInfo before = record_ = {.Name = "n", .SessionDigest = "d"};
  for (const char* name : {"clearPelloraDigest", "clearRRSessionDigest", "pelloraLoaded", "sendProxyDetailsToNative",
                           "getProxyDetails", "openProxy"})
    Post(name, "x");
  EXPECT_EQ(record_, before);
  EXPECT_TRUE(view_.scripts.empty());
  EXPECT_TRUE(saved_.empty());
  Post("getSystemOs");
  EXPECT_EQ(view_.scripts, std::vector<std::string>{"window.receiveSystemOs('linux')"});
}

TEST(ScriptLiteral, EscapedForASingleQuotedScriptString) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "''"},
      {"plain text 123", "'plain text 123'"},
      {"it's", "'it\\'s'"},
      {"say \"hi\"", "'say \\\"hi\\\"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"a\nb\tc\rd", "'a\\nb\\tc\\rd'"},
      {"\x01\x1f", "'\\u0001\\u001f'"},
      {"Zoë <&>", "'Zoë <&>'"},
      {"line\u2028sep\u2029", "'line\\u2028sep\\u2029'"},
      {"');alert(1);('", "'\\');alert(1);(\\''"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::ScriptStringLiteral(c.in), c.out) << c.in;
}

TEST(ConsoleRelay, LevelAndMessage) {
  // Unlike the customer details, member names here are case-sensitive, so "Message" is ignored. Of
  // duplicate members the last one counts. A value of the wrong type is replaced by empty text and
  // named in a warning, while text that is neither an object nor null is refused.
  struct Case {
    std::string text;
    bool ok;
    const char* line;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"level":"warn","message":"x"})", true, "Console Log from WebView [warn]:: x", {}},
      {R"({"message":"only"})", true, "Console Log from WebView []:: only", {}},
      {R"({"message":12,"level":"info"})", true, "Console Log from WebView [info]:: ",
       {"Log message is not a string: 12"}},
      {R"({"level":true,"message":"m"})", true, "Console Log from WebView []:: m", {"Log level is not a string: true"}},
      {R"({"Message":"case matters","extra":1})", true, "Console Log from WebView []:: ", {}},
      {R"({"message":"first","message":"last"})", true, "Console Log from WebView []:: last", {}},
      {"null", true, "Console Log from WebView []:: ", {}},
      {"not json", false, "", {}},
      {"[1]", false, "", {}},
      {R"({"level":"x","message":)" + deep_json::Arrays() + "}", true, "Console Log from WebView [x]:: ",
       {"Log message is not a string: " + deep_json::ShownArrays()}},
      {R"({"message":"m","level":)" + deep_json::Objects() + "}", true, "Console Log from WebView []:: m",
       {"Log level is not a string: " + deep_json::ShownObjects()}},
  };
  for (const auto& c : cases) {
    // The nested JSON cases are long, so only the first 60 characters name the case in a failure.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto e = bridge::ParseConsoleMessage(c.text);
    EXPECT_EQ(e.parsed.ok(), c.ok);
    // Refused text has no log line or warnings to compare.
    if (!c.ok) continue;
    EXPECT_EQ(bridge::ConsoleLogLine(e), c.line);
    EXPECT_EQ(e.warnings, c.warnings);
  }
}

TEST(PageScripts, SessionKeyJoinDetailsIsValidJson) {
  // An empty email still appears as a member, so the details have the same shape whether or not
  // the address is known.
  EXPECT_EQ(bridge::SessionKeyJoinDetails("a\"b\\c", ""), R"({"sessionKey":"a\"b\\c","email":""})");
}

}  // namespace
