#pragma once
// The running launcher's door for later starts of the same user: a socket in
// a private directory under $XDG_RUNTIME_DIR. A second start asks through it
// that the window be brought to the front, handing over its launch token, and
// learns what became of it; then it ends.
//
// The exchange is one line each way: "present\n" or "present TOKEN\n"
// (TOKEN as IsValidLaunchToken allows), answered "presented\n",
// "attention\n" or "closed\n". Any other line is answered with nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"
#include "launcher/webview/present_outcome.h"

namespace pellora::core {

// $XDG_RUNTIME_DIR/pellora/launcher.sock
inline constexpr const char* kInstanceDirName = "pellora";
inline constexpr const char* kInstanceSocketName = "launcher.sock";

// Listens until it goes. `present` runs on the listening thread for each
// request, with the second start's launch token ("" for none); it must hand
// the work to the toolkit's thread itself and answer within a few seconds.
// No outcome (an empty optional) leaves the second start without an answer.
using Presenter = std::function<std::optional<PresentOutcome>(const std::string& launchToken)>;

class InstanceListener {
 public:
  static Result<std::unique_ptr<InstanceListener>> Start(Presenter present);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(UniqueFd dir, UniqueFd socket, UniqueFd stop, Presenter present);
  void Serve();
  void Answer(int connection);

  UniqueFd dir_, socket_, stop_;
  Presenter present_;
  std::thread thread_;
};

// Asks the running launcher to bring its window to the front, with this
// start's launch token ("" for none), and returns what it did. A launcher
// that is still starting has no socket yet, so this waits up to
// `waitForSocket` for one.
inline constexpr std::chrono::milliseconds kWaitForSocket = std::chrono::seconds(5);
Result<PresentOutcome> AskRunningInstanceToPresent(const std::string& launchToken,
                                                   std::chrono::milliseconds waitForSocket = kWaitForSocket);

}  // namespace pellora::core
