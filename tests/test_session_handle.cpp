/*
 * Feeds join texts to HandleJoinDetails and follows what is left behind: the record in memory, the
 * saved configuration, the log and the console. The details are parsed first, then the key is
 * stored and saved, and only then is the service asked, so a failure in the first step leaves no
 * trace while one in the last keeps the new key. The hosts used here cannot answer, so no test
 * gets as far as starting an agent.
 */
#include <gtest/gtest.h>

#include "launcher/config/config_store.h"
#include "launcher/session/join_details.h"
#include "test_session_support.h"

namespace pellora::session {
namespace {

using session_test::LogSince;

// Points the global paths::CONF into the temporary home, so that saving writes there and the tests
// can load the result back.
class SessionHandleJoin : public session_test::TempHome {
 protected:
  void SetUp() override {
    // The base comes first because home() is used below; TearDown undoes the steps in reverse.
    TempHome::SetUp();
    oldConf_ = paths::CONF;
    session_test::fs::create_directories(home() / ".DrevikPellora");
    paths::CONF = (home() / ".DrevikPellora" / "conf").string();
  }
  void TearDown() override {
    paths::CONF = oldConf_;
    TempHome::TearDown();
  }
  std::string oldConf_;
};

TEST_F(SessionHandleJoin, UnparsableDetailsStoreAndStartNothing) {
  CustomerInfo record;
  record.ActiveSessionKey = "earlier";
  const CustomerInfo before = record;
  // An array, a string and text that is no JSON. A bare null is not among them: it counts as
  // details without values.
  for (const char* text : {"[\"k\"]", "\"k\"", "not json"}) {
    LogSince log;
    JoinOutcome outcome = HandleJoinDetails(record, text);
    EXPECT_EQ(outcome.failure, JoinFailure::UnreadableDetails) << text;
    EXPECT_EQ(outcome.cause.rfind("join details: ", 0), 0u) << outcome.cause;
    EXPECT_EQ(log.Count("ERROR", "Error parsing session details: "), 1) << text;
    EXPECT_EQ(log.Count("INFO", "Storing Session Key"), 0);
    EXPECT_EQ(log.Text().find("SessionConfig"), std::string::npos);
  }
  // Neither the record in memory nor the file on disk may change.
  EXPECT_EQ(record, before);
  EXPECT_FALSE(session_test::fs::exists(paths::CONF));
}

TEST_F(SessionHandleJoin, KeyIsStoredAndSavedThenTheSessionStartRuns) {
  CustomerInfo record;
  record.DC = "jp";
  record.WebServer = "127.0.0.1:1";  // nothing listens: the requests fail at once
  LogSince log;
  ::testing::internal::CaptureStdout();
  // The key is a JSON number here and must arrive as the text "123456789". No dc is given, so the
  // record keeps both "jp" and its own host.
  JoinOutcome outcome = HandleJoinDetails(record, R"({"sessionKey":123456789,"email":"Ann <a@b.cc>"})");
  std::string console = ::testing::internal::GetCapturedStdout();

  // Neither the check nor the request got an answer: the service is out of reach.
  EXPECT_EQ(outcome.failure, JoinFailure::ServiceUnreachable);
  EXPECT_EQ(outcome.cause.rfind("session configuration: ", 0), 0u) << outcome.cause;
  EXPECT_EQ(outcome.cause.find("123456789"), std::string::npos) << outcome.cause;

  EXPECT_EQ(record.ActiveSessionKey, "123456789");
  EXPECT_EQ(record.DC, "jp");
  EXPECT_EQ(record.WebServer, "127.0.0.1:1");
  // Reading the file back shows that the key was saved although the session start failed.
  EXPECT_EQ(LoadConfig(paths::CONF).record, record);
  EXPECT_EQ(log.Count("INFO", "Storing Session Key"), 1);
  EXPECT_EQ(log.Count("ERROR", "SessionConfig: Error performing sess conf request: "), 1) << log.Text();
  EXPECT_EQ(log.Count("ERROR", "SessionConfig: Error in sess conf api call: "), 1);
  EXPECT_EQ(log.Text().find("123456789"), std::string::npos) << log.Text();
  EXPECT_EQ(console.find("123456789"), std::string::npos) << console;
  // The launch prints this text before it runs the agent, so its absence means no agent was tried.
  EXPECT_EQ(console.find("Running: "), std::string::npos);
}

TEST_F(SessionHandleJoin, AnEmptyKeyIsStoredLikeAnyOther) {
  CustomerInfo record;
  record.ActiveSessionKey = "earlier";
  record.WebServer = "bad host/#";  // no request goes out to such a host
  LogSince log;
  ::testing::internal::CaptureStdout();
  // null parses to an empty key, which replaces "earlier" instead of leaving it in place.
  JoinOutcome outcome = HandleJoinDetails(record, "null");
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome.failure, JoinFailure::ServiceUnreachable);
  EXPECT_NE(outcome.cause.find("invalid web server host"), std::string::npos) << outcome.cause;
  EXPECT_EQ(record.ActiveSessionKey, "");
  EXPECT_EQ(LoadConfig(paths::CONF).record.ActiveSessionKey, "");
  EXPECT_EQ(log.Count("ERROR", "SessionConfig: Error creating Sess conf request: invalid web server host"), 1)
      << log.Text();
  EXPECT_EQ(log.Count("ERROR", "SessionConfig: Error in sess conf api call: "), 1);
  EXPECT_EQ(console, "");  // not even the agent update check was made
}

}  // namespace
}  // namespace pellora::session
