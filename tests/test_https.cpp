// The HTTPS client against the local service over real TLS: what reaches the
// wire, what is refused before any request, verification, and the bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/https/https_client.h"
#include "test_https_local_service.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pellora::https::Fetch;
using pellora::https::FetchToFile;
using pellora::https::Limits;
using pellora::https::Method;
using net_test::LocalService;
using net_test::ServiceOptions;

// Every test here runs SetUp first, and a fatal failure there keeps the test body from running.
// Outside the test CA's namespace each test therefore stops with the hint on how to run it,
// instead of failing later with a certificate error.
class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_test::InsideTestCaNamespace())
        << "run this binary through scripts/with-test-ca (ctest does): the test CA is not trusted here";
  }
};

// A macro, not a function, because ASSERT_TRUE returns from the function it stands in: here it
// ends the test body itself, while in a helper it would end only the helper. The reason from
// failure() is read only when the service did not start.
#define ASSERT_STARTED(svc) ASSERT_TRUE((svc).started()) << (svc).failure()

TEST_F(HttpsTest, QueryValuesReachTheServiceIntactAndNoOwnHeadersAreSent) {
  LocalService svc(json{{"routes", {{"/echo", {{"body", "fine"}}}}}});
  ASSERT_STARTED(svc);
  // Each token holds characters that mean something in a query (`&`, `=`, `+`, `#`, `%`), or
  // spaces at the ends, or bytes outside ASCII. The last one has only characters that need no
  // escaping.
  const std::string tokens[] = {"a&b=c+d e", "  lead and trail  ", "ü/?#%25;,", "plain-Token_1.2~"};
  for (const auto& token : tokens) {
    auto r = Fetch(Method::Get, pellora::https::BuildUrl(svc.host(), "/echo", {{"src", "rs"}, {"pellora_token", token}}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, "fine");
  }
  auto post = Fetch(Method::Post, svc.url("/echo?session_key=k&src=pellora"));
  ASSERT_TRUE(post.ok()) << post.error().text();

  auto reqs = svc.Requests();
  // Four GETs, one per token, then the POST, so reqs[i] belongs to tokens[i] and reqs[4] is the
  // POST.
  ASSERT_EQ(reqs.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    std::string q = reqs[i]["query"];
    // rfind with position 0 can match only at the start, so this is a prefix test: the parameters
    // keep the order in which they were given to BuildUrl.
    EXPECT_EQ(q.rfind("src=rs&pellora_token=", 0), 0u) << q;
    EXPECT_EQ(net_test::QueryUnescape(net_test::QueryValue(q, "pellora_token")), tokens[i]);
  }
  // The exact wire form for "a&b=c+d e": & becomes %26, = becomes %3D, + becomes %2B, and the
  // space becomes +. A literal plus has to be escaped, or it would be read back as a space.
  EXPECT_EQ(reqs[0]["query"], "src=rs&pellora_token=a%26b%3Dc%2Bd+e");
  for (const auto& r : reqs) {
    for (const char* h : {"Accept", "Content-Type", "User-Agent", "Expect"})
      EXPECT_FALSE(r["headers"].contains(h)) << r["method"] << " sent " << h;
  }
  EXPECT_EQ(reqs[4]["method"], "POST");
  EXPECT_EQ(reqs[4]["body"], "");
}

TEST_F(HttpsTest, BodyIsReadWhateverTheStatusAndRedirectsAreFollowed) {
  LocalService svc(json{{"routes",
                         {{"/missing", {{"status", 404}, {"body", {{"representation", {{"x", 1}}}}}}},
                          {"/broken", {{"status", 500}, {"body", "oops"}}},
                          {"/moved", {{"redirect", "https://{{host}}/final"}}},
                          {"/final", {{"body", "arrived"}}}}}});
  ASSERT_STARTED(svc);
  auto a = Fetch(Method::Get, svc.url("/missing"));
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->status, 404);
  // The route's body is a JSON object, and it arrives as its compact text.
  EXPECT_EQ(a->body, R"({"representation":{"x":1}})");
  auto b = Fetch(Method::Get, svc.url("/broken"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::make_pair(b->status, b->body), std::make_pair(500L, std::string("oops")));
  auto c = Fetch(Method::Get, svc.url("/moved"));
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(std::make_pair(c->status, c->body), std::make_pair(200L, std::string("arrived")));
}

TEST_F(HttpsTest, PlainHttpIsRefusedBeforeAnyRequestAlsoAfterARedirect) {
  ServiceOptions plain;
  plain.tls = false;
  // This service starts first because its URL, port included, goes into the redirect route of the
  // next one.
  LocalService http(json{{"routes", {{"/x", {{"body", "plain"}}}}}}, plain);
  ASSERT_STARTED(http);
  LocalService svc(json{{"routes", {{"/to-http", {{"redirect", http.url("/x?pellora_token=secret")}}}}}});
  ASSERT_STARTED(svc);

  auto direct = Fetch(Method::Get, http.url("/x?pellora_token=secret"));
  ASSERT_FALSE(direct.ok());
  EXPECT_NE(direct.error().text().find("only https"), std::string::npos) << direct.error().text();
  int fd = ::open("/dev/null", O_WRONLY);
  auto toFile = FetchToFile(http.url("/x"), fd, Limits{});
  ::close(fd);
  EXPECT_FALSE(toFile.ok());
  // A scheme is case-insensitive, so the refusal must not depend on lower-case spelling.
  auto upper = Fetch(Method::Get, "HTTP://" + http.host() + "/x");
  EXPECT_FALSE(upper.ok());

  auto redirected = Fetch(Method::Get, svc.url("/to-http"));
  ASSERT_FALSE(redirected.ok());
  // One request is the redirect answer itself; the hop to plain HTTP must end before anything
  // reaches the second service. The front() in the next line's message is evaluated only on
  // failure, when the list is not empty.
  EXPECT_EQ(svc.Requests().size(), 1u);
  EXPECT_TRUE(http.Requests().empty()) << http.Requests().front().dump();
  EXPECT_EQ(redirected.error().text().find("secret"), std::string::npos) << redirected.error().text();
}

TEST_F(HttpsTest, UntrustedOrMismatchedCertificatesFail) {
  net_test::TempDir other;
  ServiceOptions untrusted;
  // A CA directory of its own gives this service a CA other than the one the tests trust. `other`
  // is declared before the service, so the directory outlives it.
  untrusted.caDir = other.path() / "ca";
  LocalService stranger(json{{"routes", {{"/x", {{"body", "x"}}}}}}, untrusted);
  ASSERT_STARTED(stranger);
  auto r = Fetch(Method::Get, stranger.url("/x?pellora_token=secret"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
  EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();
  // Verification fails during the handshake, before a request line is sent, so the token in the
  // query never leaves the client.
  EXPECT_TRUE(stranger.Requests().empty());

  // Trusted CA, but 127.0.0.2 is not a name of the certificate.
  ServiceOptions elsewhere;
  elsewhere.bind = "127.0.0.2";
  LocalService mismatch(json{{"routes", {{"/x", {{"body", "x"}}}}}}, elsewhere);
  ASSERT_STARTED(mismatch);
  auto m = Fetch(Method::Get, mismatch.url("/x"));
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(mismatch.Requests().empty());
}

TEST_F(HttpsTest, TransportFailuresAreReadableErrors) {
  // /cut breaks off after 100 of its 5000 bytes, which must be an error and not a short body
  // returned as success.
  LocalService svc(json{{"routes", {{"/drop", {{"drop", true}}}, {"/cut", {{"body", std::string(5000, 'x')}, {"drop_after_bytes", 100}}}}}});
  ASSERT_STARTED(svc);
  for (const char* path : {"/drop", "/cut"}) {
    auto r = Fetch(Method::Get, svc.url(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().text().find("GET " + svc.url(path)), std::string::npos) << r.error().text();
  }
  int closedPort = svc.port();
  {
    // The service runs only to obtain a port number; leaving the scope shuts it down, so the
    // connection below finds nobody listening there.
    LocalService gone(json::object());
    ASSERT_STARTED(gone);
    closedPort = gone.port();
  }
  auto refused = Fetch(Method::Get, "https://127.0.0.1:" + std::to_string(closedPort) + "/x");
  ASSERT_FALSE(refused.ok());
  // Leaving out the first letter matches both "Connect" and "connect".
  EXPECT_NE(refused.error().text().find("onnect"), std::string::npos) << refused.error().text();
}

TEST_F(HttpsTest, TimeLimitsEndStallingAnswers) {
  LocalService svc(json{{"routes",
                         {{"/late", {{"body", "late"}, {"delay_ms", 5000}}},
                          {"/trickle", {{"body", std::string(4000, 'y')}, {"stall_after_bytes", 10}, {"stall_ms", 8000}}}}}});
  ASSERT_STARTED(svc);
  Limits quick;
  quick.total = 400ms;
  auto start = std::chrono::steady_clock::now();
  auto r = Fetch(Method::Get, svc.url("/late"), quick);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("Timeout"), std::string::npos) << r.error().text();
  // The answer would come after 5 s, so ending under 3 s shows the 400 ms limit ended it, with
  // slack for a slow machine.
  EXPECT_LT(took, 3s);

  Limits slow;
  slow.total = 0ms;
  // The body stalls for 8 s after 10 bytes, far below 1000, so the transfer has to fail on low
  // speed after about 1 s; the 6 s bound below lies before the stall's end.
  slow.lowSpeedBytes = 1000;
  slow.lowSpeedTime = 1s;
  net_test::TempDir dir;
  int fd = ::open((dir.path() / "pkg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  start = std::chrono::steady_clock::now();
  auto d = FetchToFile(svc.url("/trickle"), fd, slow);
  took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(d.ok());
  EXPECT_LT(took, 6s);
}

// A join cancelled while its request waits for the answer does not wait for
// the request's own limit.
TEST_F(HttpsTest, ACancellationEndsARequestWaitingForItsAnswer) {
  LocalService svc(json{{"routes", {{"/late", {{"body", "late"}, {"delay_ms", 20000}}}}}});
  ASSERT_STARTED(svc);
  pellora::Cancellation cancel;
  Limits limits;
  limits.cancel = &cancel;
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    cancel.Cancel("the window was closed");
  });
  auto start = std::chrono::steady_clock::now();
  auto r = Fetch(Method::Post, svc.url("/late"), limits);
  auto took = std::chrono::steady_clock::now() - start;
  closer.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "POST " + svc.url("/late") + ": cancelled");
  EXPECT_LT(took, 5s);
}

TEST_F(HttpsTest, DownloadsStopAtTheirBoundAndAnnouncedLengths) {
  LocalService svc(json{{"routes",
                         {{"/endless", {{"endless", true}}},
                          {"/announced", {{"body", std::string(3000, 'a')}}}}}});
  ASSERT_STARTED(svc);
  net_test::TempDir dir;
  const std::string file = (dir.path() / "pkg").string();
  struct Row {
    const char* path;
    size_t bound;
  };
  for (const Row& row : {Row{"/endless", size_t{1} << 20}, Row{"/announced", 1000}}) {
    SCOPED_TRACE(row.path);
    Limits bounded = pellora::https::DownloadLimits();
    bounded.maxBodyBytes = row.bound;
    // Should the size bound not work, the endless body still ends here, and the IsBodyTooLarge
    // check then fails on a timeout error.
    bounded.total = 20s;
    // O_TRUNC empties the file for each row, so the size checked below is that of this download
    // alone.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto r = FetchToFile(svc.url(row.path), fd, bounded);
    ::close(fd);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(pellora::https::IsBodyTooLarge(r.error())) << r.error().text();
    EXPECT_LE(net_test::fs::file_size(file), row.bound);
  }
}

TEST_F(HttpsTest, InMemoryBodiesOverTheLimitAreRefusedButDownloadsAreNot) {
  LocalService svc(json{{"routes",
                         {{"/big", {{"body", std::string(3000, 'b')}}},
                          {"/exact", {{"body", std::string(1000, 'e')}}}}}});
  ASSERT_STARTED(svc);
  Limits small;
  small.maxBodyBytes = 1000;
  auto big = Fetch(Method::Get, svc.url("/big"), small);
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(pellora::https::IsBodyTooLarge(big.error())) << big.error().text();
  EXPECT_TRUE(pellora::https::IsBodyReadFailure(pellora::Error::Wrap("context", big.error())));
  // The same words from anywhere else are no refusal: the decision reads the
  // error's code, never its wording.
  EXPECT_FALSE(pellora::https::IsBodyReadFailure(pellora::Error(big.error().text())));
  auto exact = Fetch(Method::Get, svc.url("/exact"), small);
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->body.size(), 1000u);
  EXPECT_FALSE(pellora::https::IsBodyTooLarge(pellora::Error("GET x: Timeout was reached")));

  // The default bound is 1 MiB.
  std::ofstream(svc.root() / "large.bin") << std::string((1 << 20) + 1, 'z');
  auto over = Fetch(Method::Get, svc.url("/packages/large.bin"));
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(pellora::https::IsBodyTooLarge(over.error()));

  net_test::TempDir dir;
  std::string file = (dir.path() / "large.bin").string();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto status = FetchToFile(svc.url("/packages/large.bin"), fd, pellora::https::DownloadLimits());
  ::close(fd);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(net_test::fs::file_size(file), static_cast<uintmax_t>((1 << 20) + 1));

  fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  auto missing = FetchToFile(svc.url("/packages/none.zip"), fd, pellora::https::DownloadLimits());
  ::close(fd);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, 404);
}

}  // namespace
