#pragma once
// A web view double for the page bridge: it records what the bridge asks of
// it, and keeps the tasks handed to its main loop until the test runs them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/customerrecord/customer_info.h"
#include "launcher/webview/webview_interface.h"

namespace bridge_test {

using namespace pellora;

class FakeView : public WebViewInterface {
 public:
  Status BindFunction(const std::string&, Callback) override { return {}; }
  void Eval(const std::string& script) override {
    scripts.push_back(script);
    events.push_back("eval " + script);
  }
  Status Initialize() override { return {}; }
  void LoadURL(const std::string&) override {}
  void Run() override {}
  void SetHandler(Handler*) override {}
  void setTitle(const std::string& t) override {
    titles.push_back(t);
    events.push_back("title " + t);
  }
  void ShowStatus(const StatusStrip& strip) override {
    strips.push_back(strip);
    events.push_back("strip " + strip.text);
  }
  void HideStatus() override {
    hidden++;
    events.push_back("strip hidden");
  }
  void HoldClose(bool hold, std::function<void(const char*)> onClose) override {
    events.push_back(hold ? "close held" : "close released");
    heldClose = std::move(onClose);
  }
  void Close(const char*) override { events.push_back("closed"); }
  // What a close of the window runs while the close is held.
  std::function<void(const char*)> heldClose;
  void Present(const std::string&, std::function<void(PresentOutcome)> done) override {
    events.push_back("presented");
    done(PresentOutcome::BroughtToFront);
  }
  std::uint64_t Document() const override { return document; }
  void SetBrowserOpener(std::function<void(const std::string&)> open) override { opener = std::move(open); }
  // Any thread, like the toolkit's idle queue.
  void RunOnMainLoop(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }

  // Runs the main loop's tasks, waiting up to `limit` for each next one,
  // until `until` holds; false when it did not come to hold.
  bool RunLoopUntil(const std::function<bool()>& until,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    while (!until()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, limit, [&] { return !tasks_.empty(); })) return false;
        next = std::move(tasks_.front());
        tasks_.pop_front();
      }
      Look();
      next();
    }
    return true;
  }
  // Runs the tasks there are now (and those they add), without waiting.
  void RunPending() {
    Look();
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        next = std::move(tasks_.front());
        tasks_.pop_front();
      }
      Look();
      next();
    }
  }

  std::vector<std::string> scripts;
  std::vector<std::string> titles;
  std::vector<StatusStrip> strips;
  std::vector<std::string> events;  // everything above, in order
  int hidden = 0;
  std::uint64_t document = 1;  // the document shown; a test moves it on as a navigation would
  std::function<void(const std::string&)> opener;
  // The record the window reads, as the real view reads the token for each
  // console line: read between the main loop's tasks, also while a join runs.
  const CustomerInfo* watched = nullptr;
  CustomerInfo seen;

 private:
  void Look() {
    if (watched) seen = *watched;
  }
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// A posted message that records whether, and how, its text was taken.
class FakeMessage : public ScriptMessage {
 public:
  explicit FakeMessage(std::string text) : text_(std::move(text)) {}
  std::string Text(bool secret) const override {
    asked.push_back(secret);
    return text_;
  }
  mutable std::vector<bool> asked;

 private:
  std::string text_;
};

}  // namespace bridge_test
