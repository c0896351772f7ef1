// A join beside the main loop: the page's other messages wait for it in
// arrival order, a second join is dropped, the strip follows the stages and
// names a failure. The join's work runs on a real thread, so a run under
// ThreadSanitizer shows whether the record is ever shared.
#include <gtest/gtest.h>

#include <algorithm>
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
  // The predicate covers a gate opened before the worker gets here, as well as spurious wakeups; a
  // bare wait would hang in the first case.
  void Wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Holds back the next Wait only; a worker that has already passed is not affected. Nobody waits
  // for the gate to close, so there is nothing to notify.
  void Close() {
    std::lock_guard lock(m_);
    open_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Starts closed, so the first join of each test is held until the test opens the gate.
  bool open_ = false;
};

// The test's thread plays the main loop while the join service runs on the join's own thread. The
// service notes its arguments, runs work_, changes the record it was given, then waits at the gate
// and returns outcome_. Plain members are set before the join starts or read after its end; what
// the two threads use while it runs is atomic or guarded by the gate.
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
                                     // Kept so that a test can send a report after the join has
                                     // ended.
                                     reporter_ = &reporter;
                                     // Calling an empty std::function throws, so tests that need
                                     // no stages can leave work_ unset.
                                     if (work_) work_(reporter);
                                     // After the stages it told: the window may be reading meanwhile.
                                     record.ActiveSessionKey = "key-" + std::to_string(joins_.size());
                                     // Set only after the record was changed: a test that sees it
                                     // true knows that the change has been made and not merely
                                     // begun.
                                     reached_ = true;
                                     gate_.Wait();
                                     return outcome_;
                                   }}) {
    (void)session_test::LogFile();
    view_.watched = &record_;
    for (auto& f : BridgeFunctions(handler_)) functions_[f.name] = f.callback;
  }
  // A failed assertion can leave a test with the join still held. The gate is opened first so that
  // the worker can finish, and the loop is run because JoinRunning turns false only once the main
  // loop has handled the end. Members are destroyed after this body, so the worker still finds
  // them alive.
  ~BridgeJoin() override {
    gate_.Open();
    view_.RunLoopUntil([&] { return !handler_.JoinRunning(); });
  }

  // Unlike the fixture for single messages, this does not wait for a join. The message is gone
  // when Post returns, so whatever the handler holds back must already own its text.
  std::vector<bool> Post(const std::string& name, const std::string& text = "") {
    FakeMessage m(text);
    functions_.at(name)(m);
    return m.asked;
  }
  // Lets the running join end and runs the main loop until its end is handled.
  void FinishJoin() {
    gate_.Open();
    // The first run stops as soon as the join counts as ended; RunPending then handles tasks that
    // were still queued. The gate stays open afterwards, so a test that wants its next join held
    // must call Close.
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
  std::atomic<bool> reached_{false};  // the join has made its change and waits at the gate
  std::atomic<const Cancellation*> cancel_{nullptr};
  // Declared after everything the join's thread uses, so it is destroyed before the gate, the
  // outcome and the recorded values.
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
  // The loop is run with the join still held: the messages must wait for the join's end and not
  // merely for the next turn of the loop.
  view_.RunPending();
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(view_.scripts.empty());
  EXPECT_TRUE(view_.titles.empty());

  FinishJoin();
  EXPECT_EQ(record_.Name, "Ann");
  EXPECT_EQ(view_.scripts, (std::vector<std::string>{"window.receiveActiveSessionKey('key-1')",
                                                     "window.receiveActiveSessionKey('')"}));
  // The last five events in order: the success strip, the three visible effects of the held
  // messages as they arrived, and only then the release of the window's close. The customer
  // details and the clearing of the key leave no event, but each saves the record.
  const std::vector<std::string> tail(view_.events.end() - 5, view_.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"strip " + bridge::SuccessStatus().text,
                                            "eval window.receiveActiveSessionKey('key-1')",
                                            "title After", "eval window.receiveActiveSessionKey('')",
                                            "close released"}))
      << ::testing::PrintToString(view_.events);
  EXPECT_EQ(view_.events.front(), "strip Checking the support agent\u2026");
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[0].ActiveSessionKey, "key-1");  // saved after the join's own change
}

TEST_F(BridgeJoin, HeldMessagesKeepTheTextTakenAtArrival) {
  // The two functions that start a join are left out, because during a join they are dropped and
  // their text is not taken.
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
  // The messages are kept alive past the join so that their asked lists can be read again. A text
  // taken a second time when the held work runs would add another entry.
  std::vector<std::unique_ptr<FakeMessage>> messages;
  for (const auto& [name, asked] : expected) {
    messages.push_back(std::make_unique<FakeMessage>(name == "sendPelloraTitleToNative" ? "T" : "{}"));
    functions_.at(name)(*messages.back());
    EXPECT_EQ(messages.back()->asked, asked) << name;
  }
  FinishJoin();
  size_t i = 0;
  // The map is walked in the same sorted order as above, so index i meets the message made for
  // that name.
  for (const auto& [name, asked] : expected) EXPECT_EQ(messages[i++]->asked, asked) << name << " asked again";
  EXPECT_EQ(view_.titles, std::vector<std::string>{"T"});  // the held text reached its handler
}

TEST_F(BridgeJoin, AJoinDuringAJoinIsDroppedWithoutItsText) {
  session_test::LogSince log;
  record_.Email = "a@b.cc";
  Post("sendJoinDetailsToNative", R"({"sessionKey":"first"})");
  Post("sendJoinDetailsToNative", R"({"sessionKey":"second-secret"})");
  Post("sendRRSessionKeyToNative", "third-secret");
  // Two dropped requests, one from each function that can start a join. Their text must stay out
  // of the log, and both carry the word "secret" to make it findable.
  EXPECT_EQ(log.Count("INFO", "Join already in progress, ignoring new join details"), 2) << log.Text();
  EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
  FinishJoin();
  // Dropped joins are not made up for later: after the end only the first has reached the service.
  EXPECT_EQ(joins_, std::vector<std::string>{R"({"sessionKey":"first"})"});

  // FinishJoin left the gate open, and the next join would otherwise run straight through.
  gate_.Close();  // the next join is held again
  Post("sendRRSessionKeyToNative", "next");
  FinishJoin();
  EXPECT_EQ(joins_.size(), 2u);
  EXPECT_EQ(joins_[1], R"({"sessionKey":"next","email":"a@b.cc"})");
}

TEST_F(BridgeJoin, TheStripFollowsTheStagesAndSaysWhenTheAgentHasStarted) {
  // Size -1 stands for an unknown total, so that report shows no percentage; 42 of 100 shows 42 %.
  work_ = [](JoinReporter& r) {
    r.Checking();
    r.Downloading(0, -1);
    r.Downloading(42, 100);
    r.Installing();
    r.Starting();
  };
  Post("sendJoinDetailsToNative", "{}");
  session_test::LogSince log;
  FinishJoin();
  std::vector<std::string> texts;
  for (const auto& s : view_.strips) texts.push_back(s.text);
  // The first line appears twice: once shown when the join is accepted, before the worker reports,
  // and once for the worker's own Checking.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Checking the support agent\u2026", "Checking the support agent\u2026",
                       "Downloading the support agent\u2026", "Downloading the support agent\u2026 42 %",
                       "Installing the support agent\u2026", "Starting the session\u2026",
                       "Session started: your support technician can now connect"}));
  EXPECT_EQ(view_.events.front(), "strip Checking the support agent\u2026");
  // The close is held right after the first strip, and it is released only as the very last event.
  EXPECT_EQ(view_.events[1], "close held");
  // The success closes itself after a while, or with its button.
  EXPECT_TRUE(view_.strips.back().closable);
  EXPECT_GT(view_.strips.back().hideAfterSeconds, 0);
  EXPECT_EQ(view_.hidden, 0);
  EXPECT_EQ(log.Count("INFO", "Shown in the window: Session started: your support technician can now connect"), 1)
      << log.Text();
  EXPECT_EQ(view_.events.back(), "close released");

  // A report that reaches the main loop after the join's end shows nothing.
  reporter_->Downloading(99, 100);
  view_.RunPending();
  EXPECT_EQ(view_.strips.size(), texts.size());
}

TEST_F(BridgeJoin, AServiceErrorShowsItsStatus) {
  // The third value is the HTTP status. It has to travel with the outcome to the strip, whose
  // sentence names it.
  outcome_ = {JoinFailure::ServiceError, "agent update: wget: exit status 8 (HTTP status 404)", 404};
  Post("sendJoinDetailsToNative", "{}");
  FinishJoin();
  EXPECT_EQ(view_.strips.back(), bridge::FailureStatus(JoinFailure::ServiceError, 404));
}

TEST_F(BridgeJoin, AFailedJoinNamesItsCauseInTheStripAndTheLog) {
  session_test::LogSince log;
  // The technical cause belongs in the log only; the strip shows the sentence chosen by the kind
  // of failure.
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

  // The next join is held at the gate so that its first strip can be compared before its end
  // replaces it.
  gate_.Close();
  // A default outcome is a join without a failure.
  outcome_ = {};
  Post("sendJoinDetailsToNative", "{}");
  EXPECT_EQ(view_.strips.back(), bridge::CheckingStatus());  // the next join replaces it
  FinishJoin();
}

TEST_F(BridgeJoin, TheJoinChangesItsOwnRecordAndTheWindowSeesItOnlyAtTheEnd) {
  record_.Name = "Ann";
  work_ = [](JoinReporter& r) { r.Checking(); };
  Post("sendJoinDetailsToNative", R"({"sessionKey":"k"})");
  // The window reads its record as it shows the stage, while the join writes.
  ASSERT_TRUE(view_.RunLoopUntil([&] { return view_.strips.size() == 2; }));
  // Waits at most 1000 times 5 ms, five seconds, so a worker that never gets there fails the
  // assertion below instead of hanging the run.
  for (int i = 0; i < 1000 && !reached_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(reached_);
  view_.RunPending();
  // The worker has already written its key, but into the record it was handed. The window's record
  // takes it over on the main loop when the join ends, and the name set before stays.
  EXPECT_EQ(record_.ActiveSessionKey, "");
  EXPECT_EQ(view_.seen.ActiveSessionKey, "");
  FinishJoin();
  EXPECT_EQ(record_.ActiveSessionKey, "key-1");
  EXPECT_EQ(record_.Name, "Ann");
}

TEST_F(BridgeJoin, HeldAnswersReachOnlyTheDocumentThatAsked) {
  session_test::LogSince log;
  record_ = {.Name = "Ann", .Email = "ann@example.test", .SessionDigest = "the-digest"};
  Post("sendJoinDetailsToNative", R"({"sessionKey":"k"})");
  const std::vector<std::string> answers = {"getRRSessionDigest", "getActiveSessionKey", "getCustomerDetails",
                                            "getSystemOs"};
  for (const auto& name : answers) Post(name);
  Post("sendPelloraTitleToNative", "Asked before");
  // The double counts documents; a new number means that the page which asked before is no longer
  // the one on top.
  view_.document++;  // a frame sent the top to another page meanwhile
  // The same question from the new document is answered, so the single script below is this one.
  // The earlier getSystemOs is among the dropped answers, each of which is logged once by name.
  Post("getSystemOs");
  FinishJoin();
  EXPECT_EQ(view_.scripts, std::vector<std::string>{"window.receiveSystemOs('linux')"});
  for (const auto& name : answers)
    EXPECT_EQ(log.Count("WARN", "Answer dropped: the page that asked for it has gone: " + name), 1) << name;
  EXPECT_EQ(view_.titles, std::vector<std::string>{"Asked before"});  // what the join page sent still counts
}

TEST_F(BridgeJoin, AFloodOfHeldMessagesIsBounded) {
  struct Case {
    std::string name;
    size_t size, count;
    std::function<size_t()> applied;  // how many took effect after the join
    size_t expected;
    bool dropped;  // told in the log
  };
  // The first case runs into the limit on the number of messages with tiny texts. The second sends
  // 40 texts of 256 KiB, 10 MiB in all, and runs into the limit on bytes: the expected count is
  // how many whole texts fit. The last two send about 20 MB each but keep one message only, so
  // nothing counts as dropped.
  const std::vector<Case> cases = {
      {"getSystemOs", 0, 1000, [&] { return view_.scripts.size(); }, bridge::kHeldMessagesMax, true},
      {"sendRRSessionDigestToNative", 256 * 1024, 40, [&] { return saved_.size(); },
       bridge::kHeldBytesMax / (256 * 1024), true},
      // Only the last title and the last details matter: each replaces the one before.
      {"sendPelloraTitleToNative", 4096, 5000, [&] { return view_.titles.size(); }, 1, false},
      {"sendCustomerDetailsToNative", 4096, 5000, [&] { return saved_.size(); }, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::LogSince log;
    view_.scripts.clear();
    view_.titles.clear();
    saved_.clear();
    // The previous case's FinishJoin opened the gate; without closing it this join could end
    // during the flood.
    gate_.Close();
    Post("sendJoinDetailsToNative", "{}");
    std::string last;
    for (size_t i = 0; i < c.count; ++i) {
      // Each text begins with its index, so the surviving one can be told from the others. The
      // fill to c.size never cuts the number off: with size 0 the text is just "999" for the last
      // message.
      std::string text = std::to_string(i);
      if (c.name == "sendCustomerDetailsToNative") text = R"({"name":")" + text + std::string(c.size, 'x') + R"("})";
      else text.resize(std::max(c.size, text.size()), 'x');
      Post(c.name, text);
      last = text;
    }
    FinishJoin();
    EXPECT_EQ(c.applied(), c.expected);
    // One line covers the whole flood, however many messages were dropped; a line for each would
    // let the page fill the log instead.
    EXPECT_EQ(log.Count("WARN", "Messages from the page dropped until the join ends"), c.dropped ? 1 : 0)
        << log.Text().substr(0, 2000);
    if (c.name == "sendPelloraTitleToNative") {
      EXPECT_EQ(view_.titles.back(), last);
    }
    if (c.name == "sendCustomerDetailsToNative") {
      EXPECT_EQ(record_.Name, "4999" + std::string(c.size, 'x'));
    }
  }
}

TEST_F(BridgeJoin, ConsoleLinesAreLoggedAtArrivalDuringAJoin) {
  session_test::LogSince log;
  Post("sendJoinDetailsToNative", "{}");
  Post("consoleHandler", R"({"level":"info","message":"while joining"})");
  // Console lines are not held back: the line is there while the join still waits at the gate. The
  // same count after the end shows that it is not logged again with the held messages.
  EXPECT_EQ(log.Count("INFO", "Console Log from WebView [info]:: while joining"), 1) << log.Text();
  FinishJoin();
  EXPECT_EQ(log.Count("INFO", "Console Log from WebView [info]:: while joining"), 1) << log.Text();
}

TEST_F(BridgeJoin, ClosingTheWindowCancelsTheJoinWithOneLogLineAndNoFailureShown) {
  session_test::LogSince log;
  std::atomic<bool> sawCancel{false};
  work_ = [&](JoinReporter&) {
    // Stands in for a long step that watches for cancellation, and gives up after about five
    // seconds so that a lost request fails the test instead of blocking it.
    for (int i = 0; i < 5000 && !cancel_.load()->Cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawCancel = cancel_.load()->Cancelled();
  };
  outcome_.cancelled = true;  // what the session start returns once cancelled
  outcome_.cause = "during the agent download";
  Post("sendJoinDetailsToNative", "{}");
  // The handler hands the window a function to call in place of closing at once; an empty one
  // would mean that the join cannot be told.
  ASSERT_TRUE(view_.heldClose) << "a close during the join does not reach it";
  view_.heldClose("the window was closed");
  FinishJoin();
  EXPECT_TRUE(sawCancel);
  // The line joins the outcome's cause, where the join was stopped, with the reason given at the
  // close.
  EXPECT_EQ(log.Count("INFO", "Join cancelled during the agent download: the window was closed"), 1) << log.Text();
  EXPECT_EQ(log.Count("ERROR", "Join stopped before the agent started"), 0);
  // The strip is hidden, since a cancelled join is neither a success nor a failure that the
  // customer has to act on.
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
  // Without a positive announced size there is nothing to divide by, so the bar pulses. Otherwise
  // the percentage is cut to a whole number, and the fraction follows it: 429 of 1000 gives 42 %
  // and 0.42, not 0.429. More bytes than announced stay at 100 %.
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
  // Each cause its own sentence, with what the customer can do about it.
  struct Failure {
    JoinFailure failure;
    int httpStatus;
    std::string text;
  };
  const std::vector<Failure> failures = {
      {JoinFailure::UnreadableDetails, 0,
       "The join page sent details that could not be read. Reload the page and press Join again."},
      {JoinFailure::NoFetchTool, 0,
       "The support agent could not be downloaded because neither wget nor curl is installed. Install one of them "
       "and press Join again."},
      {JoinFailure::ServiceUnreachable, 0,
       "The support service could not be reached. Check the internet connection and press Join again."},
      {JoinFailure::DownloadFailed, 0,
       "The support agent could not be downloaded. Check the internet connection and press Join again."},
      {JoinFailure::ServiceError, 404,
       "The support service could not provide the support agent (HTTP status 404). Please tell your support "
       "contact."},
      {JoinFailure::ServiceError, 0,
       "The support service could not provide the support agent. Please tell your support contact."},
      {JoinFailure::DiskFull, 0, "The disk is too full for the support agent. Free some space and press Join again."},
      {JoinFailure::DamagedPackage, 0,
       "The downloaded support agent is damaged and could not be used. Please tell your support contact."},
      {JoinFailure::PackageUnverified, 0,
       "The support agent offered could not be verified, so it was not installed. Please tell your support "
       "contact."},
      {JoinFailure::InstallFailed, 0,
       "The support agent could not be installed. Press Join again; if that fails too, tell your support contact."},
      {JoinFailure::SessionRefused, 0,
       "The support service did not accept this session. Check the session key and press Join again."},
      {JoinFailure::AgentNotStarted, 0,
       "The support agent could not be started. Press Join again; if that fails too, reinstall the support "
       "application."},
  };
  std::set<std::string> sentences;
  for (const Failure& f : failures) {
    StatusStrip s = bridge::FailureStatus(f.failure, f.httpStatus);
    EXPECT_EQ(s.text, f.text);
    EXPECT_TRUE(s.closable);
    EXPECT_EQ(s.hideAfterSeconds, 0) << s.text;  // a failure stays until read
    EXPECT_EQ(s.bar, StatusStrip::Bar::None);
    sentences.insert(s.text);
  }
  // A set keeps equal texts once, so equal sizes prove that no two entries share a sentence,
  // including the service error with and without a status.
  EXPECT_EQ(sentences.size(), failures.size());
}

// The main loop can end (by a fault) while a join runs; the join's result
// must not land in a bridge that has gone.
TEST(BridgeJoinEnd, ABridgeEndingDuringAJoinWaitsForIt) {
  CustomerInfo record;
  FakeView view;
  std::atomic<bool> ended{false}, cancelled{false};
  {
    // The handler lives in an inner block, so its destructor runs while the join is still at work.
    // The record and the view are declared outside and outlive it.
    Handler handler(record, view,
                    Handler::Services{[](const CustomerInfo&) { return Status{}; },
                                      [&](CustomerInfo&, const std::string&, JoinReporter&, const Cancellation& c) {
                                        // Started no agent for a launcher that is ending.
                                        for (int i = 0; i < 3000 && !c.Cancelled(); ++i)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        cancelled = c.Cancelled();
                                        ended = true;
                                        // A cause of 200 characters does not fit a string's inline
                                        // buffer, so the result carries heap memory that must be
                                        // handed over or freed properly although the bridge is
                                        // ending.
                                        return JoinOutcome{JoinFailure::SessionRefused, std::string(200, 'x')};
                                      }});
    handler.HandlesendJoinDetailsToNativeCallback("{}");
    EXPECT_TRUE(handler.JoinRunning());
  }
  // Both flags are set by the worker. They can be relied on here only if the destructor asked for
  // cancellation and then waited for the work to return; the test itself does not run the main
  // loop.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(cancelled);
}

TEST(JoinRunner, OneAtATimeWithItsEndOnTheMainLoop) {
  FakeView loop;
  // The runner knows the main loop only through this function, which carries the end of the work
  // from the worker's thread back to the loop.
  bridge::JoinRunner runner([&](std::function<void()> t) { loop.RunOnMainLoop(std::move(t)); });
  Gate gate;
  // A plain int suffices: the worker writes it before its end is passed to the main loop, and it
  // is read only there.
  int written = 0;  // by the worker, read by the end
  int seen = -1;
  ASSERT_TRUE(runner.Start([&] { gate.Wait(); written = 7; }, [&] { seen = written; }).ok());
  EXPECT_TRUE(runner.Running());
  // While one piece of work runs, a second Start is refused with an error and not queued.
  EXPECT_FALSE(runner.Start([] {}, [] {}).ok());
  gate.Open();
  // Running stays true until the main loop has handled the end, even if the work itself returned
  // earlier, so seen is set by the time the loop stops.
  ASSERT_TRUE(loop.RunLoopUntil([&] { return !runner.Running(); }));
  EXPECT_EQ(seen, 7);
  // A fault in the work still ends the join.
  ASSERT_TRUE(runner.Start([] { throw std::runtime_error("boom"); }, [&] { seen = 8; }).ok());
  ASSERT_TRUE(loop.RunLoopUntil([&] { return !runner.Running(); }));
  EXPECT_EQ(seen, 8);
}

}  // namespace
