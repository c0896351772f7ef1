// The join page's messages to the 18 script functions, in any order and with
// any text, through the real Handler and bridge table (a stand-in web view
// records what would be evaluated in the page). Checked after every input:
//   - every script evaluated in the page is exactly one call of a page
//     function with one argument that reads back as the record's value, so
//     no text from the page can break out of its string;
//   - the session digest, the active session key and the token never reach
//     the log file or standard output.
// Input: records of [function selector][length][text], runs in the text
// expanded (fuzz/support/deep_text.h). The texts of the
// digest, join-details and session-key messages carry a marker in front, as
// does every secret already in the record.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/support/deep_text.h"
#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/script_check.h"
#include "launcher/bridge/handler.h"

using namespace pellora;

namespace {

constexpr std::string_view kMarker = "SENTINEL";  // part of every secret here
const std::string kDigest = "DIGEST-SENTINEL-", kKey = "SKEY-SENTINEL-", kToken = "TOKEN-SENTINEL-9d1";

class RecordingView : public WebViewInterface {
 public:
  Status BindFunction(const std::string&, Callback) override { return {}; }
  void Eval(const std::string& script) override { scripts.push_back(script); }
  Status Initialize() override { return {}; }
  void LoadURL(const std::string&) override {}
  void Run() override {}
  void SetHandler(Handler*) override {}
  void setTitle(const std::string& title) override { this->title = title; }
  void ShowStatus(const StatusStrip&) override {}
  void HideStatus() override {}
  void HoldClose(bool, std::function<void(const char*)>) override {}
  void Close(const char*) override {}
  void Present(const std::string&, std::function<void(PresentOutcome)> done) override {
    done(PresentOutcome::BroughtToFront);
  }
  std::uint64_t Document() const override { return 0; }
  void SetBrowserOpener(std::function<void(const std::string&)>) override {}
  // Any thread, like the toolkit's idle queue; run by RunLoopUntil.
  void RunOnMainLoop(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // The main loop's part: runs posted tasks until `done` holds.
  void RunLoopUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, std::chrono::seconds(30), [&] { return !tasks_.empty(); }))
          fuzz::Violation("a join never handed its end back to the main loop");
        next = std::move(tasks_.front());
        tasks_.pop_front();
      }
      next();
    }
  }

  std::vector<std::string> scripts;
  std::string title;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

class Message : public ScriptMessage {
 public:
  explicit Message(std::string text) : text_(std::move(text)) {}
  std::string Text(bool) const override { return text_; }

 private:
  std::string text_;
};

bool Secret(const std::string& name) {
  return name == "sendRRSessionDigestToNative" || name == "sendJoinDetailsToNative" ||
         name == "sendRRSessionKeyToNative";
}

// True when `text` is its own compact serialisation: no blank, tab or line
// break outside a string (inside one, the page's own text may hold blanks).
bool Compact(std::string_view text) {
  std::string compact;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    compact += c;
  }
  return compact == text;
}

void CheckScript(const std::string& script, const CustomerInfo& r) {
  auto expectString = [&](const char* fn, const std::string& want) {
    auto got = fuzz::SingleStringCall(script, fn);
    if (!got) fuzz::Violation("the script is not one string argument: " + script);
    if (*got != want) fuzz::Violation("the script's argument is not the record's value: " + script);
  };
  if (script.starts_with("window.receiveRRSessionDigest(")) return expectString("window.receiveRRSessionDigest", r.SessionDigest);
  if (script.starts_with("window.receiveActiveSessionKey(")) return expectString("window.receiveActiveSessionKey", r.ActiveSessionKey);
  if (script == "window.receiveSystemOs('linux')") return;
  constexpr std::string_view kDetails = "window.receiveCustomerDetails(";
  if (script.starts_with(kDetails) && script.ends_with(")")) {
    std::string_view arg(script);
    arg = arg.substr(kDetails.size(), arg.size() - kDetails.size() - 1);
    nlohmann::json j = nlohmann::json::parse(arg, nullptr, false);
    nlohmann::json want = {{"name", r.Name}, {"company", r.Company}, {"email", r.Email}, {"language", r.Language}};
    if (j.is_discarded() || j != want || !Compact(arg))
      fuzz::Violation("the customer details argument is not the record's details: " + script);
    return;
  }
  fuzz::Violation("a script no page function explains: " + script);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("page_messages");
  (void)fuzz::NewLogText();
  // No browser on the search path: the report-abuse link is checked but
  // nothing is started.
  static fuzz::ScratchDir emptyPath("page-messages-path");
  ::setenv("PATH", emptyPath.path().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool checkSecrets = in.find(kMarker) == std::string_view::npos;

  CustomerInfo record;
  record.PelloraToken = kToken;
  record.SessionDigest = kDigest + "stored";
  record.ActiveSessionKey = kKey + "stored";
  CustomerInfo saved;
  RecordingView view;
  Handler::Services services;
  services.save = [&](const CustomerInfo& r) {
    saved = r;
    return Status();
  };
  services.joinDetails = [](CustomerInfo& r, const std::string& text, pellora::session::JoinReporter&,
                            const Cancellation&) {
    r.ActiveSessionKey = text;
    return pellora::session::JoinOutcome{};
  };
  Handler handler(record, view, services);
  std::vector<BridgeFunction> functions = BridgeFunctions(handler);
  if (functions.size() != 18) fuzz::Violation("the bridge table does not have 18 functions");

  std::string console = fuzz::CaptureStdout([&] {
    size_t pos = 0;
    while (pos + 2 <= in.size()) {
      const BridgeFunction& f = functions[static_cast<uint8_t>(in[pos]) % functions.size()];
      size_t len = std::min<size_t>(static_cast<uint8_t>(in[pos + 1]), in.size() - pos - 2);
      std::string text = fuzz::ExpandRuns(in.substr(pos + 2, len));
      pos += 2 + len;
      if (!fuzz::ValidUtf8(text)) continue;  // the web engine hands over UTF-8 only
      if (Secret(f.name)) text = (f.name == "sendRRSessionDigestToNative" ? kDigest : kKey) + text;
      size_t before = view.scripts.size();
      f.callback(Message(text));
      view.RunLoopUntil([&] { return !handler.JoinRunning(); });  // held messages are answered too
      for (size_t i = before; i < view.scripts.size(); ++i) CheckScript(view.scripts[i], record);
    }
  });

  std::string log = fuzz::NewLogText();
  if (checkSecrets) {
    for (const std::string* where : {&log, &console}) {
      if (where->find(kMarker) != std::string::npos)
        fuzz::Violation(std::string(where == &log ? "the log" : "standard output") + " shows a secret: " +
                        where->substr(where->find(kMarker) > 80 ? where->find(kMarker) - 80 : 0, 200));
    }
  }
  return 0;
}
