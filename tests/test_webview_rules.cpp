// The web view host's rules that need no display: addresses in log lines,
// the inspector key, which page may talk to the launcher, and the fault trap.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "launcher/webview/address_redaction.h"
#include "launcher/webview/fault_trap.h"
#include "launcher/webview/inspector_shortcut.h"
#include "launcher/webview/load_failure.h"
#include "launcher/webview/offline_page.h"
#include "launcher/paths/paths.h"
#include "launcher/webview/page_console.h"
#include "launcher/webview/page_origin.h"
#include "launcher/webview/page_storage.h"
#include "launcher/webview/page_trust.h"
#include "launcher/webview/same_address.h"

namespace {

using namespace pellora::webview;

TEST(AddressRedaction, TokenValueNeverShown) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/pellora?pellora_token=abc", "https://h/pellora?pellora_token=[REDACTED]"},
      {"https://h/pellora?pellora_token=a%26b&x=1#frag", "https://h/pellora?pellora_token=[REDACTED]&x=1#frag"},
      {"https://h/p?x=1&pellora_token=s3cr3t&y=2", "https://h/p?x=1&pellora_token=[REDACTED]&y=2"},
      {"https://h/p?pellora%5Ftoken=s3cr3t", "https://h/p?pellora%5Ftoken=[REDACTED]"},
      {"https://h/p?pellora_token=1&pellora_token=2", "https://h/p?pellora_token=[REDACTED]&pellora_token=[REDACTED]"},
      {"https://h/p?my_pellora_token=keep", "https://h/p?my_pellora_token=keep"},
      {"https://h/p#pellora_token=keep", "https://h/p#pellora_token=keep"},
      {"file:///home/u/Resource/NoInternetPage.html", "file:///home/u/Resource/NoInternetPage.html"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactToken(c.in), c.out) << c.in;
}

TEST(InspectorShortcut, ControlShiftIOnlyWhateverElseIsHeld) {
  constexpr unsigned alt = 1u << 3, super = 1u << 26;
  EXPECT_TRUE(IsInspectorShortcut(0x49, kControlMask | kShiftMask));
  EXPECT_TRUE(IsInspectorShortcut(0x69, kControlMask | kShiftMask));
  EXPECT_TRUE(IsInspectorShortcut(0x49, kControlMask | kShiftMask | alt | super));
  EXPECT_FALSE(IsInspectorShortcut(0x49, kControlMask));
  EXPECT_FALSE(IsInspectorShortcut(0x49, kShiftMask));
  EXPECT_FALSE(IsInspectorShortcut(0x69, 0));
  EXPECT_FALSE(IsInspectorShortcut(0x4a, kControlMask | kShiftMask));
}

TEST(TrustedPage, OnlyTheJoinPagesSchemeHostAndPort) {
  const char* main = "https://127.0.0.1:8443/pellora?pellora_token=t";
  struct Case {
    const char* current;
    bool trusted;
  } cases[] = {
      {"https://127.0.0.1:8443/pellora?pellora_token=t", true},
      {"https://127.0.0.1:8443/other/page#x", true},
      {"HTTPS://127.0.0.1:8443/", true},
      {"https://127.0.0.1:8444/pellora", false},
      {"http://127.0.0.1:8443/pellora", false},
      {"https://localhost:8443/pellora", false},
      {"https://127.0.0.1:8443@evil.example/pellora", false},
      {"file:///root/.DrevikPellora/Resource/NoInternetPage.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTrustedPage(c.current, main), c.trusted) << c.current;

  EXPECT_TRUE(IsTrustedPage("https://Support.Example.com/pellora", "https://support.example.com:443/x"));
  EXPECT_TRUE(IsTrustedPage("https://[::1]:9/a", "https://[::1]:9/b"));
  EXPECT_FALSE(IsTrustedPage("https://[::1]:9/a", "https://[::1]:10/b"));
  EXPECT_FALSE(IsTrustedPage("https://h/x", ""));  // no main page recorded: nothing is trusted
  EXPECT_FALSE(IsTrustedPage("https://h:99999/x", "https://h:99999/x"));
}

TEST(OfflinePage, AddressAndRetryScript) {
  pellora::paths::RESOURCE = "/home/u/.DrevikPellora/Resource";
  EXPECT_EQ(OfflinePageAddress(), "file:///home/u/.DrevikPellora/Resource/NoInternetPage.html");
  EXPECT_EQ(OfflineRetryScript("https://h/pellora?pellora_token=a\"b\u2028"),
            "window.pelloraSetJoinAddress && window.pelloraSetJoinAddress("
            "\"https://h/pellora?pellora_token=a\\\"b\\u2028\")");
}

TEST(SameAddress, AsTheEngineSpellsItBack) {
  struct Case {
    const char* engine;
    const char* ours;
    bool same;
  } cases[] = {
      {"file:///tmp/h%209/.DrevikPellora/Resource/NoInternetPage.html",
       "file:///tmp/h 9/.DrevikPellora/Resource/NoInternetPage.html", true},
      {"file:///tmp/hj%C3%B6rg/.DrevikPellora/Resource/NoInternetPage.html",
       "file:///tmp/hj\u00f6rg/.DrevikPellora/Resource/NoInternetPage.html", true},
      {"file:///tmp/hj%c3%b6rg/R/NoInternetPage.html", "file:///tmp/hj\u00f6rg/R/NoInternetPage.html", true},
      {"file:///tmp/home/R/NoInternetPage.html", "file:///tmp/home/R/NoInternetPage.html", true},
      {"file:///tmp/h%209/R/NoInternetPage.html", "file:///tmp/h9/R/NoInternetPage.html", false},
      {"file:///tmp/h/R/Other.html", "file:///tmp/h/R/NoInternetPage.html", false},
      {"https://support.example/pellora?pellora_token=a%3Db", "https://Support.Example:443/pellora?pellora_token=a=b",
       true},
      {"https://support.example/pellora?pellora_token=t", "https://support.example:8443/pellora?pellora_token=t",
       false},
      {"https://support.example/pellora?pellora_token=t", "https://support.example/pellora/?pellora_token=t", false},
      {"http://support.example/pellora", "https://support.example/pellora", false},
      {"https://h/pellora%", "https://h/pellora%", true},  // a bare percent sign stays as it is
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameAddress(c.engine, c.ours), c.same) << c.engine << " | " << c.ours;
}

TEST(PageTrust, TheJoinPagesOriginAndWhereItsOwnLoadEndedOverHttps) {
  const std::string join = "https://127.0.0.1:8443/pellora?pellora_token=t";
  const std::string alt = "https://alt.localhost:8443/pellora";
  const std::string other = "https://other.localhost:8443/p";
  enum Event { JoinLoad, PageLoad, Redirect, Commit };
  struct Step {
    Event event;
    std::string address;  // of a redirect or a commit
  };
  struct Case {
    const char* what;
    std::vector<Step> loads;
    std::string current;
    bool trusted;
  } cases[] = {
      {"the join page", {{JoinLoad, ""}, {Commit, join}}, join, true},
      {"nothing committed yet", {{JoinLoad, ""}}, join, false},
      {"another page of the join page's origin", {{JoinLoad, ""}, {Commit, join}, {PageLoad, ""}, {Commit,
       "https://127.0.0.1:8443/next"}}, "https://127.0.0.1:8443/next", true},
      {"redirected to another https origin of the service", {{JoinLoad, ""}, {Redirect, alt}, {Commit, alt}}, alt,
       true},
      {"redirected through plain http",
       {{JoinLoad, ""}, {Redirect, "http://alt.localhost:8080/pellora"}, {Redirect, alt}, {Commit, alt}}, alt, false},
      {"redirected to plain http",
       {{JoinLoad, ""}, {Redirect, "http://alt.localhost/p"}, {Commit, "http://alt.localhost/p"}},
       "http://alt.localhost/p", false},
      {"a page the join page navigates to", {{JoinLoad, ""}, {Commit, join}, {PageLoad, ""}, {Commit, other}}, other,
       false},
      {"a page of the join page's origin that redirects elsewhere",
       {{JoinLoad, ""}, {Commit, join}, {PageLoad, ""}, {Redirect, other}, {Commit, other}}, other, false},
      {"the redirected origin stays trusted when the page comes back to it",
       {{JoinLoad, ""}, {Redirect, alt}, {Commit, alt}, {PageLoad, ""}, {Commit, other}, {PageLoad, ""},
        {Commit, "https://alt.localhost:8443/again"}},
       "https://alt.localhost:8443/again", true},
      {"an untrusted page with a load of the join page's origin under way",
       {{JoinLoad, ""}, {Commit, join}, {PageLoad, ""}, {Commit, other}, {PageLoad, ""}}, join, false},
      {"the join page with a load elsewhere under way", {{JoinLoad, ""}, {Commit, join}, {PageLoad, ""}}, other,
       false},
      {"the offline page", {{JoinLoad, ""}, {PageLoad, ""}, {Commit, "file:///h/R/NoInternetPage.html"}},
       "file:///h/R/NoInternetPage.html", false},
      {"the join page again from the offline page, redirected",
       {{JoinLoad, ""}, {PageLoad, ""}, {Commit, "file:///h/R/NoInternetPage.html"}, {JoinLoad, ""}, {Redirect, alt},
        {Commit, alt}},
       alt, true},
  };
  for (const auto& c : cases) {
    PageTrust trust;
    trust.SetJoinPage(join);
    for (const auto& step : c.loads) {
      if (step.event == JoinLoad) trust.JoinPageRequested();
      if (step.event == JoinLoad || step.event == PageLoad) trust.LoadStarted();
      else if (step.event == Redirect) trust.LoadRedirected(step.address);
      else trust.LoadCommitted(step.address);
    }
    EXPECT_EQ(trust.Trusts(c.current), c.trusted) << c.what;
  }

  PageTrust plain;  // a join page on plain http trusts its origin, but never a redirect's
  plain.SetJoinPage("http://127.0.0.1:8080/pellora");
  plain.JoinPageRequested();
  plain.LoadStarted();
  plain.LoadRedirected(alt);
  plain.LoadCommitted(alt);
  EXPECT_FALSE(plain.Trusts(alt));
}

TEST(PageTrust, TheTopShowsOnlyTrustedPagesOrWhereTheLaunchersOwnLoadEnds) {
  const std::string join = "https://127.0.0.1:8443/pellora?pellora_token=t";
  const std::string alt = "https://alt.localhost:8443/pellora";
  const std::string otherPort = "https://127.0.0.1:9443/top";
  struct Case {
    const char* what;
    bool launcherLoad;     // the load under way is the launcher's own of the join page
    std::string redirect;  // where that load went first ("" for nowhere)
    std::string address;   // what the response would show
    bool shown;
    bool foreign;  // a click there goes to the browser
  } cases[] = {
      {"the join page's origin", false, "", "https://127.0.0.1:8443/next", true, false},
      {"another port, sent there by a frame or a script", false, "", otherPort, false, true},
      {"another host on the join page's port", false, "", "https://other.localhost:8443/p", false, true},
      {"a file address", false, "", "file:///etc/passwd", false, false},
      // Trusted only once committed.
      {"the service's redirect of the launcher's own load", true, alt, alt, true, true},
      {"the launcher's own load redirected to plain http: shown, never trusted", true,
       "http://alt.localhost/p", "http://alt.localhost/p", true, true},
  };
  for (const auto& c : cases) {
    PageTrust trust;
    trust.SetJoinPage(join);
    trust.JoinPageRequested();
    trust.LoadStarted();
    trust.LoadCommitted(join);
    if (c.launcherLoad) trust.JoinPageRequested();
    trust.LoadStarted();
    if (!c.redirect.empty()) trust.LoadRedirected(c.redirect);
    EXPECT_EQ(trust.MayShow(c.address), c.shown) << c.what;
    EXPECT_EQ(trust.IsForeign(c.address), c.foreign) << c.what;
  }
}

TEST(PageStorage, TheBoundAsTheEnginesShareOfTheVolume) {
  const double pages = static_cast<double>(kPageStorageBytes) * kPageShareOfStorage;
  struct Case {
    std::uint64_t capacity;
    double ratio;
  } cases[] = {
      {0, 0.0},  // an unknown volume: nothing stored rather than unbounded
      {kPageStorageBytes / 2, 1.0},
      {std::uint64_t{1} << 40, pages / static_cast<double>(std::uint64_t{1} << 40)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(PageStorageRatio(c.capacity), c.ratio) << c.capacity;
  EXPECT_LT(pages, static_cast<double>(kPageStorageBytes));  // the engine's own files fit beside
}

TEST(PageConsole, LinesWithTheAddressButNeverTheToken) {
  struct Case {
    const char* entry;
    std::optional<std::string> line;
  } cases[] = {
      {R"({"level":"LOG","text":"hello","source":"https://h/pellora?pellora_token=SECRET","line":3,"column":44})",
       "https://h/pellora?pellora_token=[REDACTED]:3:44: CONSOLE LOG hello"},
      {R"({"level":"JS ERROR","text":"Error: at https://h/pellora?pellora_token=SECRET","source":"https://h/app.js",)"
       R"("line":1,"column":2})",
       "https://h/app.js:1:2: CONSOLE JS ERROR Error: at https://h/pellora?pellora_token=[REDACTED]"},
      {R"({"level":" js\n\nERROR ","text":"x"})", ":0:0: CONSOLE JS ERROR x"},
      {R"({"level":"warn","text":"SECRET twice SECRET","source":"","line":-1,"column":"x"})",
       ":0:0: CONSOLE WARN [REDACTED] twice [REDACTED]"},
      {R"({"text":"no level"})", ":0:0: CONSOLE LOG no level"},
      {R"({"text":"two\nlines\u001b[2J\tend","source":"https://h/p\r\nBinding function: x"})",
       "https://h/p  Binding function: x:0:0: CONSOLE LOG two lines [2J\tend"},
      {R"({"level":"LOG\n","text":"a","source":"https://h/p","line":1e12,"column":1.5})",
       "https://h/p:0:1: CONSOLE LOG a"},
      {"[1,2]", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsoleLine(c.entry, "SECRET"), c.line) << c.entry;
  EXPECT_EQ(ConsoleLine(R"({"text":"kept"})", ""), ":0:0: CONSOLE LOG kept");

  // Thrown errors and rejections quote the document's address, where the
  // token stands percent-encoded, in either hex case.
  const std::pair<const char*, const char*> escaped[] = {
      {R"({"text":"at https://h/p?pellora_token=SE+CRET%2F%2B%C3%A9&x=1"})",
       ":0:0: CONSOLE LOG at https://h/p?pellora_token=[REDACTED]&x=1"},
      {R"({"text":"at https://h/p?pellora_token=SE%20CRET%2f%2b%c3%a9"})",
       ":0:0: CONSOLE LOG at https://h/p?pellora_token=[REDACTED]"},
      {R"({"text":"{\"t\":\"SE CRET\\/+\\u00e9\"} <a href=\"?q=SE CRET/+&#233;\">"})",
       R"(:0:0: CONSOLE LOG {"t":"[REDACTED]"} <a href="?q=[REDACTED]">)"},
  };
  for (const auto& [entry, line] : escaped) EXPECT_EQ(ConsoleLine(entry, "SE CRET/+\xC3\xA9"), line) << entry;
}

TEST(LoadFailure, OfflinePageOnlyForTheMainPageAndNeverForACancelledLoad) {
  const std::string main = "https://h:1/pellora?pellora_token=t";
  struct Case {
    std::string failing;
    std::string recorded;
    bool cancelled;
    LoadFailureAction action;
  } cases[] = {
      {main, main, false, LoadFailureAction::ShowOfflinePage},
      {main + "&x=1#f", main, false, LoadFailureAction::ShowOfflinePage},
      {"https://elsewhere.example/", main, false, LoadFailureAction::EngineHandles},
      {"https://h:1/pellora", main, false, LoadFailureAction::EngineHandles},  // shorter than the main address
      {"anything", "", false, LoadFailureAction::ShowOfflinePage},             // nothing recorded: every failure
      {main, main, true, LoadFailureAction::EngineHandles},
      {main + "/next", main, true, LoadFailureAction::EngineHandles},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OnLoadFailure(c.failing, c.recorded, c.cancelled), c.action) << c.failing << " " << c.cancelled;
}

TEST(FaultTrap, KeepsTheFirstFaultQuitsOnceAndRethrowsIt) {
  int quits = 0;
  FaultTrap trap([&] { ++quits; });
  EXPECT_EQ(trap.Guard(0, [] { return 7; }), 7);
  EXPECT_FALSE(trap.faulted());

  EXPECT_EQ(trap.Guard(-1, []() -> int { throw std::runtime_error("first"); }), -1);
  bool ranAfterFault = false;
  trap.Guard([&] {
    ranAfterFault = true;
    throw std::runtime_error("second");
  });
  EXPECT_FALSE(ranAfterFault);  // nothing more runs once the loop is ending
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(trap.faulted());

  try {
    trap.RethrowIfFaulted();
    FAIL() << "no rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_FALSE(trap.faulted());
  EXPECT_NO_THROW(trap.RethrowIfFaulted());
}

TEST(FaultTrap, AFailingQuitDoesNotEscape) {
  FaultTrap trap([] { throw std::logic_error("quit failed"); });
  EXPECT_NO_THROW(trap.Guard([] { throw 42; }));
  EXPECT_THROW(trap.RethrowIfFaulted(), int);
}

}  // namespace
