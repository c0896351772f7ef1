// The web view host's rules that need no display: addresses in log lines,
// the inspector key, which page may talk to the launcher, and the fault trap.
#include <gtest/gtest.h>

#include <stdexcept>

#include "launcher/webview/address_redaction.h"
#include "launcher/webview/fault_trap.h"
#include "launcher/webview/inspector_shortcut.h"
#include "launcher/webview/load_failure.h"
#include "launcher/webview/offline_page.h"
#include "launcher/paths/paths.h"
#include "launcher/webview/page_origin.h"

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
