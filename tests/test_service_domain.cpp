// The custom-domain lookup against the local service over real TLS: every
// outcome of the answer table with its log line, and what the request holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "internal/servicecontract/service_domain.h"
#include "internal/https/https_client.h"
#include "internal/logger/logger.h"
#include "test_deep_json.h"
#include "test_https_local_service.h"
#include "test_service_log.h"

namespace {

using nlohmann::json;
using pellora::servicecontract::ServiceDomainCall;
using net_test::LocalService;
using net_test::LogFile;
using net_test::ReadAll;
namespace fs = std::filesystem;

const std::string kPrefix = "Commonutilities::ServiceDomainCall: ";

class ServiceDomainTest : public ::testing::Test {
 protected:
  // Without the test CA each TLS connection would fail, so the fixture stops with a hint instead
  // of letting the cases fail for an unrelated reason.
  void SetUp() override {
    ASSERT_TRUE(net_test::InsideTestCaNamespace())
        << "run this binary through scripts/with-test-ca (ctest does): the test CA is not trusted here";
    std::error_code ec;
    start_ = fs::file_size(LogFile(), ec);
    // If the log doesn't exist yet, file_size returns a huge error value, so the start is set back
    // to 0.
    if (ec) start_ = 0;
  }
  // Gives the log text added since SetUp(). If the log has become shorter than it was then, the
  // whole of it is returned.
  std::string Logged() const {
    std::string all = ReadAll(LogFile());
    return all.size() >= start_ ? all.substr(start_) : all;
  }
  size_t start_ = 0;
};

// This is a macro because a failed ASSERT returns from the function it stands in; inside a helper
// it would not stop the test.
#define ASSERT_STARTED(svc) ASSERT_TRUE((svc).started()) << (svc).failure()

// An empty `error` means that the call succeeds and returns `domain`, which may itself be empty.
// `logged` is independent of that: an answer without a domain is a success with a log line, while
// a parse error is a failure with none from this call.
struct AnswerCase {
  const char* what;
  int status;
  std::string body;       // sent as it is
  std::string domain;     // expected on success
  std::string error;      // expected error text, or a part of the parser's ("json" = any parse error)
  std::string logged;     // expected error-level line after the prefix, "" for none
};

TEST_F(ServiceDomainTest, AnswerTable) {
  // The HTTP status doesn't decide the outcome: a domain is taken from a 404 or a 500 as well. An
  // "error" member wins over a representation beside it. Its code is printed as a float, so 12
  // shows as 12.000000, and a code that is not a number shows as 0.000000.
  const AnswerCase cases[] = {
      {"domain under 200", 200, R"({"representation":{"service_domain":"custom.localhost"}})", "custom.localhost", "", ""},
      {"domain under 404", 404, R"({"representation":{"service_domain":"alt.localhost"}})", "alt.localhost", "", ""},
      {"domain under 500", 500, R"({"representation":{"service_domain":"x.example"},"extra":1})", "x.example", "", ""},
      {"empty domain", 200, R"({"representation":{"service_domain":""}})", "", "", ""},
      {"error code 12", 200, R"({"error":{"code":12,"message":"Token expired"}})", "", "service domain api error",
       "service domain api returned error: 12.000000 Token expired"},
      {"error beside representation", 403,
       R"({"error":{"code":4.5,"message":"no"},"representation":{"service_domain":"a.b"}})", "",
       "service domain api error", "service domain api returned error: 4.500000 no"},
      {"error of another shape", 200, R"({"error":"denied"})", "", "service domain api error",
       "service domain api returned error: 0.000000 denied"},
      {"error code as text", 200, R"({"error":{"code":"12","message":"m"}})", "", "service domain api error",
       "service domain api returned error: 0.000000 m"},
      {"error null", 200, R"({"error":null})", "", "service domain api error", "service domain api returned error: 0.000000"},
      {"error 200000 arrays deep", 200, R"({"error":)" + deep_json::Arrays() + "}", "", "service domain api error",
       "service domain api returned error: 0.000000 " + deep_json::ShownArrays()},
      {"error message 200000 objects deep", 200, R"({"error":{"code":3,"message":)" + deep_json::Objects() + "}}", "",
       "service domain api error", "service domain api returned error: 3.000000 " + deep_json::ShownObjects()},
      {"empty representation", 200, R"({"representation":{}})", "", "", "service domain not found in response"},
      {"domain not text", 200, R"({"representation":{"service_domain":7}})", "", "", "service domain not found in response"},
      {"no representation", 200, "{}", "", "", "representation not found in response"},
      {"representation not an object", 200, R"({"representation":"x"})", "", "", "representation not found in response"},
      {"null body", 200, "null", "", "", "representation not found in response"},
      {"domain that is no host name", 200, R"({"representation":{"service_domain":"evil.test/x?y="}})", "", "",
       "service domain is no host name, keeping the configured host: "},
      {"JSON array", 200, "[1,2]", "", "json", ""},
      {"HTML page", 502, "<html><body>Bad gateway</body></html>", "", "json", ""},
      {"empty body", 200, "", "", "json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts its own service with a single route, so the request count at the end
    // belongs to this case alone.
    LocalService svc(json{{"routes", {{"GET /api/v2/service_domain", {{"status", c.status}, {"body", c.body}}}}}});
    ASSERT_STARTED(svc);
    // The size is taken just before the call, so earlier cases' lines can't satisfy or spoil the
    // checks.
    size_t before = ReadAll(LogFile()).size();
    auto r = ServiceDomainCall(svc.host(), "tok");
    std::string logged = ReadAll(LogFile()).substr(before);

    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, c.domain);
    } else if (c.error == "json") {
      ASSERT_FALSE(r.ok());
      // The parser's exact wording isn't fixed here, only that the error comes from it.
      EXPECT_NE(r.error().text().find("json"), std::string::npos) << r.error().text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    }
    if (c.logged.empty()) {
      EXPECT_EQ(logged.find("ERROR"), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find(kPrefix + c.logged), std::string::npos) << logged;
      // One line end means one log line, even when the service's message is long or deeply nested.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
    // No answer, not even an error, may lead to a second request.
    EXPECT_EQ(svc.Requests().size(), 1u);
  }
}

struct QuotedSecretCase {
  const char* what;
  std::string token;
  // Held as JSON and dumped when served, so a quote inside a token reaches the client in its
  // escaped form.
  json body;
  std::string logged;  // the whole error-level message after the prefix
};

// The service may quote the token (or another secret of the caller) back in
// its error message; the log line shows "[REDACTED]" instead, in every form.
TEST_F(ServiceDomainTest, SecretsQuotedInTheAnswerAreRedacted) {
  const std::string odd = "TOK\"SECRET/+1";  // differs as sent, as JSON and as it is
  const std::vector<std::string> others = {"DIGEST-42", "SESSIONKEY-7"};
  const QuotedSecretCase cases[] = {
      {"token in the message", "TOKSECRET", {{"error", {{"message", "invalid pellora_token TOKSECRET"}}}},
       "service domain api returned error: 0.000000 invalid pellora_token [REDACTED]"},
      {"token twice, with a code", "TOKSECRET", {{"error", {{"code", 401}, {"message", "TOKSECRET!=TOKSECRETS"}}}},
       "service domain api returned error: 401.000000 [REDACTED]!=[REDACTED]S"},
      {"token as it is", odd, {{"error", {{"message", "bad " + odd}}}},
       "service domain api returned error: 0.000000 bad [REDACTED]"},
      {"token as it was sent", odd, {{"error", {{"message", "bad " + pellora::https::QueryEscape(odd)}}}},
       "service domain api returned error: 0.000000 bad [REDACTED]"},
      {"token as it was sent, in lower-case escapes", odd, {{"error", {{"message", "bad TOK%22SECRET%2f%2b1"}}}},
       "service domain api returned error: 0.000000 bad [REDACTED]"},
      {"token HTML-escaped", odd, {{"error", {{"message", "bad TOK&quot;SECRET/+1"}}}},
       "service domain api returned error: 0.000000 bad [REDACTED]"},
      {"token inside a message that is no text", odd, {{"error", {{"message", {{"token", odd}}}}}},
       "service domain api returned error: 0.000000 {\"token\":\"[REDACTED]\"}"},
      {"token in an error of another shape", "TOKSECRET", {{"error", "denied for TOKSECRET"}},
       "service domain api returned error: 0.000000 denied for [REDACTED]"},
      {"session digest and key", "TOKSECRET", {{"error", {{"message", "DIGEST-42 / SESSIONKEY-7"}}}},
       "service domain api returned error: 0.000000 [REDACTED] / [REDACTED]"},
      {"token in a domain that is no host name", "TOKSECRET",
       {{"representation", {{"service_domain", "evil.test/?t=TOKSECRET"}}}},
       "service domain is no host name, keeping the configured host: invalid web server host \"evil.test/?t=[REDACTED]\": "
       "expected a host name, optionally with a port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalService svc(json{{"routes", {{"GET /api/v2/service_domain", {{"body", c.body.dump()}}}}}});
    ASSERT_STARTED(svc);
    size_t before = ReadAll(LogFile()).size();
    (void)ServiceDomainCall(svc.host(), c.token, others);
    std::string logged = ReadAll(LogFile()).substr(before);
    EXPECT_NE(logged.find("\t" + kPrefix + c.logged + "\n"), std::string::npos) << logged;
    for (const std::string& secret : {c.token, pellora::https::QueryEscape(c.token), others[0], others[1]})
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
  }
}

TEST_F(ServiceDomainTest, TheRequestCarriesTheTokenEncodedAndNothingElse) {
  LocalService svc(json{{"routes", {{"GET /api/v2/service_domain", {{"body", {{"representation", {{"service_domain", "d"}}}}}}}}}});
  ASSERT_STARTED(svc);
  // The token has characters with a meaning in a query: unescaped, the '&' would start a new
  // parameter and the '+' could be read as a space. The last two bytes are one non-ASCII letter.
  const std::string token = "tok&en=1+2 3/\xC3\xA9";
  auto r = ServiceDomainCall(svc.host(), token);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["path"], "/api/v2/service_domain");
  // The full query is compared, so an added parameter or a changed order fails too.
  EXPECT_EQ(reqs[0]["query"], "src=rs&pellora_token=" + pellora::https::QueryEscape(token));
  // Decoding with the test's own helper shows that the service can recover the token, which
  // comparing against QueryEscape() alone would not.
  EXPECT_EQ(net_test::QueryUnescape(net_test::QueryValue(reqs[0]["query"], "pellora_token")), token);
  EXPECT_EQ(reqs[0]["body"], "");
  EXPECT_FALSE(reqs[0]["headers"].contains("Accept"));
}

TEST_F(ServiceDomainTest, EmptyArgumentsMakeNoRequestAndLogNothing) {
  LocalService svc(json::object());
  ASSERT_STARTED(svc);
  // The service is running and reachable, so the absence of requests comes from the argument
  // check. Either argument being empty is enough.
  for (auto [server, token] : {std::pair<std::string, std::string>{svc.host(), ""}, {"", "tok"}, {"", ""}}) {
    auto r = ServiceDomainCall(server, token);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid parameters");
  }
  EXPECT_TRUE(svc.Requests().empty());
  EXPECT_EQ(Logged(), "");
}

TEST_F(ServiceDomainTest, TransportFailuresAreLoggedWithoutTheToken) {
  const std::string token = "s3cret-token";
  // The service in the inner block gets a port and is destroyed at the closing brace, which leaves
  // a port number where nothing should be listening.
  int closedPort;
  {
    LocalService gone(json::object());
    ASSERT_STARTED(gone);
    closedPort = gone.port();
  }
  auto refused = ServiceDomainCall("127.0.0.1:" + std::to_string(closedPort), token);
  ASSERT_FALSE(refused.ok());
  // The log repeats the returned error's text after its own prefix, so both tell the same story.
  EXPECT_NE(Logged().find(kPrefix + "Error performing service domain req: " + refused.error().text()),
            std::string::npos)
      << Logged();

  // The body is 1048576 + 10 bytes, just over 1 MiB. The request itself goes through, so the
  // failure is logged as one of reading the body.
  LocalService big(json{{"routes", {{"/api/v2/service_domain", {{"body", std::string((1 << 20) + 10, ' ')}}}}}});
  ASSERT_STARTED(big);
  auto tooLarge = ServiceDomainCall(big.host(), token);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_NE(Logged().find(kPrefix + "Error reading service domain response body: "), std::string::npos) << Logged();

  // The path and question mark don't belong in a host, so the call fails while the request is
  // being built.
  auto badHost = ServiceDomainCall("evil.example/x?", token);
  ASSERT_FALSE(badHost.ok());
  EXPECT_NE(Logged().find(kPrefix + "Error creating service domain request: "), std::string::npos) << Logged();

  net_test::TempDir other;
  net_test::ServiceOptions untrusted;
  // A separate directory gives this service a CA of its own, which the test environment doesn't
  // trust.
  untrusted.caDir = other.path() / "ca";
  LocalService stranger(json{{"routes", {{"/api/v2/service_domain", {{"body", {{"representation", {{"service_domain", "d"}}}}}}}}}},
                        untrusted);
  ASSERT_STARTED(stranger);
  auto tls = ServiceDomainCall(stranger.host(), token);
  ASSERT_FALSE(tls.ok());
  // The handshake fails before any request is sent, so the token never reaches a service that
  // can't prove its identity.
  EXPECT_TRUE(stranger.Requests().empty());

  // Checked once at the end, over the log lines of all four failures together.
  EXPECT_EQ(Logged().find(token), std::string::npos) << Logged();
  // Each result was asserted to be a failure above, so asking for its error is valid here. The
  // returned texts must be free of the token as well, since callers may show them.
  for (const auto* r : {&refused, &tooLarge, &badHost, &tls}) EXPECT_EQ(r->error().text().find(token), std::string::npos);
}

}  // namespace
