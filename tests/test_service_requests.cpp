// Which failure of a service request logs which line: the session
// configuration's and the Upgrader's update check's texts for a request that
// cannot be built, one that fails, and an answer cut short after its headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Upgrader/network.h"
#include "internal/customerrecord/record_secrets.h"
#include "Upgrader/update_check.h"
#include "Upgrader/upgrader_paths.h"
#include "launcher/session/session_config.h"
#include "internal/logger/logger.h"
#include "test_https_local_service.h"
#include "test_service_log.h"

namespace {

using nlohmann::json;
using net_test::LocalService;
using net_test::LogFile;
using net_test::ReadAll;
namespace fs = std::filesystem;

// One kind of failure and the text each of the two callers must give for it. Both requests meet
// the same answer, so a row shows the two wordings side by side.
struct RequestFailureCase {
  const char* what;
  json answer;          // the service's answer to both requests; null: nothing listens
  std::string host;     // instead of the service's, when set
  std::string session;  // the session configuration's error line, up to its cause
  std::string check;    // the update check's error, up to its cause
};

TEST(ServiceRequestFailures, EachKindOfFailureHasItsOwnText) {
  // Without trust in the test CA the TLS handshake itself would fail, and the cut-body rows would
  // see the request text instead of the reading one.
  ASSERT_TRUE(net_test::InsideTestCaNamespace())
      << "run this binary through scripts/with-test-ca (ctest does): the test CA is not trusted here";
  int closedPort;
  {
    // The service lives only inside this block, so its port number outlasts it and a later
    // connection finds nothing listening there.
    LocalService gone(json::object());
    ASSERT_TRUE(gone.started()) << gone.failure();
    closedPort = gone.port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
  const std::string body(200, ' ');
  const RequestFailureCase cases[] = {
      {"nothing listens", nullptr, closed, "SessionConfig: Error performing sess conf request: POST ",
       "failed to make request: GET "},
      {"connection closed without an answer", {{"drop", true}}, "",
       "SessionConfig: Error performing sess conf request: POST ", "failed to make request: GET "},
      {"redirect to where nothing listens", {{"redirect", "https://" + closed + "/elsewhere"}}, "",
       "SessionConfig: Error performing sess conf request: POST ", "failed to make request: GET "},
      {"body cut short after the headers", {{"body", body}, {"drop_after_bytes", 10}}, "",
       "SessionConfig: Error reading sess conf response body: POST ", "failed to read response body: GET "},
      {"body cut short after a redirect", {{"redirect", "/cut"}}, "",
       "SessionConfig: Error reading sess conf response body: POST ", "failed to read response body: GET "},
      {"host that is no host name", nullptr, "evil.example/x?", "SessionConfig: Error creating Sess conf request: ",
       "failed to create request: invalid web server host"},
  };
  net_test::TempDir home;
  const pellora::upgrader::UpgraderPaths paths = pellora::upgrader::PathsForHome(home.path().string());
  fs::create_directories(paths.APPLICATION_PATH);
  std::ofstream(paths.PROPERTIES_FILE) << "[version]\nPELLORA_VERSION=1.0\n";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json routes = json::object();
    // A row with a null answer gets a service without routes; its own host then sends both
    // requests elsewhere.
    if (!c.answer.is_null()) {
      routes["POST /api/v2/session_config"] = c.answer;
      routes["GET /api/v1/customer_plugin/check_update"] = c.answer;
      // Only the redirect row leads here. The key names no method, unlike the two above, because a
      // POST and a GET are both redirected to it.
      routes["/cut"] = {{"body", body}, {"drop_after_bytes", 10}};
    }
    LocalService svc(json{{"routes", routes}});
    ASSERT_TRUE(svc.started()) << svc.failure();
    const std::string host = c.host.empty() ? svc.host() : c.host;

    // The log file is shared by the whole binary, so its old length marks where this call's lines
    // begin. LogFile() also sets the log directory on first use and so has to run before the call.
    const size_t before = ReadAll(LogFile()).size();
    pellora::session::SessionConfigOutcome outcome = pellora::session::SessionConfigCall(host, "the-key");
    const std::string logged = ReadAll(LogFile()).substr(before);
    // The code stays 0 even where the headers of an answer did arrive.
    EXPECT_EQ(outcome.statusCode, 0);
    EXPECT_NE(logged.find("\tERROR\t"), std::string::npos) << logged;
    // The tab in front ties the match to the start of a field in the log line.
    EXPECT_NE(logged.find("\t" + c.session), std::string::npos) << logged;
    // One line feed means one entry: a failure must not be logged a second time further up.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_EQ(logged.find("the-key"), std::string::npos) << logged;

    testing::internal::CaptureStdout();
    pellora::Status checked = pellora::upgrader::checkForUpdates(host, paths, pellora::upgrader::HttpsNetwork());
    (void)testing::internal::GetCapturedStdout();
    // Stops here on success, since the next line reads the error.
    ASSERT_FALSE(checked.ok());
    // rfind from position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(checked.error().text().rfind(c.check, 0), 0u) << checked.error().text();
  }
}

// A refusal that quotes the customer's token and the key, as the service
// received them and as it may escape them: neither the join's cause (which
// "Join stopped before the agent started" shows) nor the log has them.
TEST(ServiceRequestFailures, ARefusalQuotingTheSecretsNamesNone) {
  ASSERT_TRUE(net_test::InsideTestCaNamespace()) << "run this binary through scripts/with-test-ca";
  const std::string token = "tqz en/+1", key = "kqz\"7";
  pellora::CustomerInfo record;
  record.PelloraToken = token;
  pellora::RememberRecordSecrets(record);  // as loading the record does
  const std::string quoted = "bad pellora_token=tqz+en%2f%2B1 or \"tqz en/+1\" for kqz%227 (kqz&quot;7)";
  LocalService svc(json{{"routes",
                         {{"GET /api/v2/agent/check_update",
                           {{"body", {{"representation", {{"AGENT", {{"update_needed", "false"}}}}}}}}},
                          {"POST /api/v2/session_config", {{"body", {{"error", {{"code", 403}, {"message", quoted}}}}}}}}}});
  ASSERT_TRUE(svc.started()) << svc.failure();
  net_test::TempDir home;
  const char* oldHome = std::getenv("HOME");
  const std::string keptHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.path().c_str(), 1);

  const size_t before = ReadAll(LogFile()).size();
  testing::internal::CaptureStdout();
  const pellora::session::JoinOutcome outcome = pellora::session::SessionConfig(svc.host(), key, "", "", nullptr);
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string logged = ReadAll(LogFile()).substr(before);
  ::setenv("HOME", keptHome.c_str(), 1);

  EXPECT_EQ(outcome.failure, pellora::session::JoinFailure::SessionRefused);
  EXPECT_NE(outcome.cause.find("[REDACTED]"), std::string::npos) << outcome.cause;
  for (const std::string& text : {outcome.cause, logged, console})
    for (const char* part : {"tqz", "en%2f", "kqz"}) EXPECT_EQ(text.find(part), std::string::npos) << text;
}

}  // namespace
