// A join beside the main loop: the page's other messages wait for it in
// arrival order, a second join is dropped, the strip follows the stages and
// names a failure. The join's work runs on a real thread, so a run under
// ThreadSanitizer shows whether the record is ever shared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "launcher/bridge/handler.h"
#include "launcher/bridge/join_runner.h"
#include "launcher/bridge/join_status.h"
#include "test_bridge_support.h"
#include "test_session_support.h"

namespace {

using namespace pellora;
using bridge_test::FakeMessage;
using bridge_test::FakeView;
using session::JoinFailure;
using session::JoinOutcome;
using session::JoinReporter;

// Holds the join's work until the test lets it go on.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(m_);
    open_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class BridgeJoin : public ::testing::Test {
 protected:
  BridgeJoin()
      : handler_(record_, view_,
                 Handler::Services{[this](const CustomerInfo& r) {
                                     saved_.push_back(r);
                                     return Status{};
                                   },
                                   [this](CustomerInfo& record, const std::string& text, JoinReporter& reporter, const Cancellation& cancel) {
                                     // As the session's join does: the record is the join's.
                                     cancel_ = &cancel;
                                     joins_.push_back(text);
                                     record.ActiveSessionKey = "key-" + std::to_string(joins_.size());
                                     reporter_ = &reporter;
                                     if (work_) work_(reporter);
                                     gate_.Wait();
                                     return outcome_;
                                   }}) {
    (void)session_test::LogFile();
    for (auto& f : BridgeFunctions(handler_)) functions_[f.name] = f.callback;
  }
  ~BridgeJoin() override {
    gate_.Open();
    view_.RunLoopUntil([&] { return !handler_.JoinRunning(); });
  }

  std::vector<bool> Post(const std::string& name, const std::string& text = "") {
    FakeMessage m(text);
    functions_.at(name)(m);
    return m.asked;
  }
  // Lets the running join end and runs the main loop until its end is handled.
  void FinishJoin() {
    gate_.Open();
    ASSERT_TRUE(view_.RunLoopUntil([&] { return !handler_.JoinRunning(); }));
    view_.RunPending();
  }

  CustomerInfo record_;
  FakeView view_;
  std::vector<CustomerInfo> saved_;
  std::vector<std::string> joins_;  // written by the join's thread, read after it
  Gate gate_;
  JoinOutcome outcome_;
  std::function<void(JoinReporter&)> work_;
  JoinReporter* reporter_ = nullptr;
  std::atomic<const Cancellation*> cancel_{nullptr};
  Handler handler_;
  std::map<std::string, WebViewInterface::Callback> functions_;
};

TEST_F(BridgeJoin, TheJoinRunsBesideTheMainLoopAndThePageWaitsForItInOrder) {
  Post("sendJoinDetailsToNative", R"({"sessionKey":"k"})");
  EXPECT_TRUE(handler_.JoinRunning());  // returned while the join is held
  Post("sendCustomerDetailsToNative", R"({"name":"Ann"})");
  Post("getActiveSessionKey");
  Post("sendPelloraTitleToNative", "After");
  Post("clearActiveSessionKey");
  Post("getActiveSessionKey");
  view_.RunPending();
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(view_.scripts.empty());
  EXPECT_TRUE(view_.titles.empty());

  FinishJoin();
  EXPECT_EQ(record_.Name, "Ann");
  EXPECT_EQ(view_.scripts, (std::vector<std::string>{"window.receiveActiveSessionKey('key-1')",
                                                     "window.receiveActiveSessionKey('')"}));
  const std::vector<std::string> tail(view_.events.end() - 5, view_.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"strip hidden", "eval window.receiveActiveSessionKey('key-1')",
                                            "title After", "eval window.receiveActiveSessionKey('')",
                                            "close released"}))
      << ::testing::PrintToString(view_.events);
  EXPECT_EQ(view_.events.front(), "strip Checking the support agent\u2026");
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[0].ActiveSessionKey, "key-1");  // saved after the join's own change
}

TEST_F(BridgeJoin, HeldMessagesKeepTheTextTakenAtArrival) {
  const std::map<std::string, std::vector<bool>> expected = {
      {"getRRSessionDigest", {}},          {"sendRRSessionDigestToNative", {true}},
      {"clearPelloraDigest", {}},          {"clearRRSessionDigest", {}},
      {"sendCustomerDetailsToNative", {false}}, {"sendPelloraTitleToNative", {false}},
      {"consoleHandler", {false}},         {"pelloraLoaded", {}},
      {"sendJoinReportAbuseLinkToNative", {false}}, {"sendProxyDetailsToNative", {}},
      {"getCustomerDetails", {}},          {"getProxyDetails", {}},
      {"getActiveSessionKey", {false}},    {"clearActiveSessionKey", {}},
      {"getSystemOs", {}},                 {"openProxy", {}}};
  Post("sendJoinDetailsToNative", "{}");
  std::vector<std::unique_ptr<FakeMessage>> messages;
  for (const auto& [name, asked] : expected) {
    messages.push_back(std::make_unique<FakeMessage>(name == "sendPelloraTitleToNative" ? "T" : "{}"));
    functions_.at(name)(*messages.back());
    EXPECT_EQ(messages.back()->asked, asked) << name;
  }
  FinishJoin();
  size_t i = 0;
  for (const auto& [name, asked] : expected) EXPECT_EQ(messages[i++]->asked, asked) << name << " asked again";
  EXPECT_EQ(view_.titles, std::vector<std::string>{"T"});  // the held text reached its handler
}

TEST_F(BridgeJoin, AJoinDuringAJoinIsDroppedWithoutItsText) {
  session_test::LogSince log;
  record_.Email = "a@b.cc";
  Post("sendJoinDetailsToNative", R"({"sessionKey":"first"})");
  Post("sendJoinDetailsToNative", R"({"sessionKey":"second-secret"})");
  Post("sendRRSessionKeyToNative", "third-secret");
  EXPECT_EQ(log.Count("INFO", "Join already in progress, ignoring new join details"), 2) << log.Text();
  EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
  FinishJoin();
  EXPECT_EQ(joins_, std::vector<std::string>{R"({"sessionKey":"first"})"});

  gate_.Close();  // the next join is held again
  Post("sendRRSessionKeyToNative", "next");
  FinishJoin();
  EXPECT_EQ(joins_.size(), 2u);
  EXPECT_EQ(joins_[1], R"({"sessionKey":"next","email":"a@b.cc"})");
}

TEST_F(BridgeJoin, TheStripFollowsTheStagesAndGoesWhenTheAgentHasStarted) {
  work_ = [](JoinReporter& r) {
    r.Checking();
    r.Downloading(0, -1);
    r.Downloading(42, 100);
    r.Installing();
    r.Starting();
  };
  Post("sendJoinDetailsToNative", "{}");
  FinishJoin();
  std::vector<std::string> texts;
  for (const auto& s : view_.strips) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Checking the support agent\u2026", "Checking the support agent\u2026",
                       "Downloading the support agent\u2026", "Downloading the support agent\u2026 42 %",
                       "Installing the support agent\u2026", "Starting the session\u2026"}));
  EXPECT_EQ(view_.events.front(), "strip Checking the support agent\u2026");
  EXPECT_EQ(view_.events[1], "close held");
  EXPECT_EQ(view_.hidden, 1);
  EXPECT_EQ(view_.events.back(), "close released");

  // A report that reaches the main loop after the join's end shows nothing.
  reporter_->Downloading(99, 100);
  view_.RunPending();
  EXPECT_EQ(view_.strips.size(), texts.size());
}

TEST_F(BridgeJoin, AFailedJoinNamesItsCauseInTheStripAndTheLog) {
  session_test::LogSince log;
  outcome_ = {JoinFailure::DownloadFailed, "agent update: wget: no data received for 60 seconds; stopped"};
  Post("sendJoinDetailsToNative", "{}");
  FinishJoin();
  ASSERT_FALSE(view_.strips.empty());
  EXPECT_EQ(view_.strips.back(), bridge::FailureStatus(JoinFailure::DownloadFailed));
  EXPECT_EQ(view_.strips.back().text,
            "The support agent could not be downloaded. Check the internet connection and press Join again.");
  EXPECT_TRUE(view_.strips.back().closable);
  EXPECT_EQ(view_.hidden, 0);  // stays until closed or the next join
  EXPECT_EQ(log.Count("ERROR", "Join stopped before the agent started: agent update: wget: no data received for "
                               "60 seconds; stopped"),
            1)
      << log.Text();

  gate_.Close();
  outcome_ = {};
  Post("sendJoinDetailsToNative", "{}");
  EXPECT_EQ(view_.strips.back(), bridge::CheckingStatus());  // the next join replaces it
  FinishJoin();
}

TEST_F(BridgeJoin, ClosingTheWindowCancelsTheJoinWithOneLogLineAndNoFailureShown) {
  session_test::LogSince log;
  std::atomic<bool> sawCancel{false};
  work_ = [&](JoinReporter&) {
    for (int i = 0; i < 5000 && !cancel_.load()->Cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawCancel = cancel_.load()->Cancelled();
  };
  outcome_.cancelled = true;  // what the session start returns once cancelled
  outcome_.cause = "during the agent download";
  Post("sendJoinDetailsToNative", "{}");
  ASSERT_TRUE(view_.heldClose) << "a close during the join does not reach it";
  view_.heldClose("the window was closed");
  FinishJoin();
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(log.Count("INFO", "Join cancelled during the agent download: the window was closed"), 1) << log.Text();
  EXPECT_EQ(log.Count("ERROR", "Join stopped before the agent started"), 0);
  EXPECT_EQ(view_.hidden, 1);  // no failure is shown
  EXPECT_EQ(view_.events.back(), "close released");
}

TEST(JoinStatus, TextsOfTheStagesAndTheFailures) {
  struct Case {
    long long written, announced;
    std::string text;
    StatusStrip::Bar bar;
    double fraction;
  };
  const std::vector<Case> downloads = {
      {0, -1, "Downloading the support agent\u2026", StatusStrip::Bar::Pulse, 0},
      {5000, 0, "Downloading the support agent\u2026", StatusStrip::Bar::Pulse, 0},
      {0, 1000, "Downloading the support agent\u2026 0 %", StatusStrip::Bar::Fraction, 0},
      {429, 1000, "Downloading the support agent\u2026 42 %", StatusStrip::Bar::Fraction, 0.42},
      {1000, 1000, "Downloading the support agent\u2026 100 %", StatusStrip::Bar::Fraction, 1},
      {1500, 1000, "Downloading the support agent\u2026 100 %", StatusStrip::Bar::Fraction, 1},  // curl's rounded size
  };
  for (const Case& c : downloads) {
    StatusStrip s = bridge::DownloadingStatus(c.written, c.announced);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.bar, c.bar) << c.text;
    EXPECT_DOUBLE_EQ(s.fraction, c.fraction) << c.text;
    EXPECT_FALSE(s.closable);
  }
  std::set<std::string> sentences;
  for (JoinFailure f : {JoinFailure::UnreadableDetails, JoinFailure::NoFetchTool, JoinFailure::ServiceUnreachable,
                        JoinFailure::DownloadFailed, JoinFailure::InstallFailed, JoinFailure::SessionRefused,
                        JoinFailure::AgentNotStarted}) {
    StatusStrip s = bridge::FailureStatus(f);
    EXPECT_TRUE(s.closable);
    EXPECT_EQ(s.bar, StatusStrip::Bar::None);
    EXPECT_NE(s.text.find("ress Join again"), std::string::npos) << s.text;  // what to do
    sentences.insert(s.text);
  }
  EXPECT_EQ(sentences.size(), 7u);  // each cause says its own
}

// The main loop can end (by a fault) while a join runs; the join's result
// must not land in a bridge that has gone.
TEST(BridgeJoinEnd, ABridgeEndingDuringAJoinWaitsForIt) {
  CustomerInfo record;
  FakeView view;
  std::atomic<bool> ended{false}, cancelled{false};
  {
    Handler handler(record, view,
                    Handler::Services{[](const CustomerInfo&) { return Status{}; },
                                      [&](CustomerInfo&, const std::string&, JoinReporter&, const Cancellation& c) {
                                        // Started no agent for a launcher that is ending.
                                        for (int i = 0; i < 3000 && !c.Cancelled(); ++i)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        cancelled = c.Cancelled();
                                        ended = true;
                                        return JoinOutcome{JoinFailure::SessionRefused, std::string(200, 'x')};
                                      }});
    handler.HandlesendJoinDetailsToNativeCallback("{}");
    EXPECT_TRUE(handler.JoinRunning());
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(cancelled);
}

TEST(JoinRunner, OneAtATimeWithItsEndOnTheMainLoop) {
  FakeView loop;
  bridge::JoinRunner runner([&](std::function<void()> t) { loop.RunOnMainLoop(std::move(t)); });
  Gate gate;
  int written = 0;  // by the worker, read by the end
  int seen = -1;
  ASSERT_TRUE(runner.Start([&] { gate.Wait(); written = 7; }, [&] { seen = written; }).ok());
  EXPECT_TRUE(runner.Running());
  EXPECT_FALSE(runner.Start([] {}, [] {}).ok());
  gate.Open();
  ASSERT_TRUE(loop.RunLoopUntil([&] { return !runner.Running(); }));
  EXPECT_EQ(seen, 7);
  // A fault in the work still ends the join.
  ASSERT_TRUE(runner.Start([] { throw std::runtime_error("boom"); }, [&] { seen = 8; }).ok());
  ASSERT_TRUE(loop.RunLoopUntil([&] { return !runner.Running(); }));
  EXPECT_EQ(seen, 8);
}

}  // namespace
