#include "launcher/core/window_presenter.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace pellora::core {

std::optional<PresentOutcome> PresentOnMainLoop(WebViewInterface& view, const std::string& launchToken,
                                                std::chrono::milliseconds within) {
  // Shared, since the loop may answer after this has given up waiting.
  struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<PresentOutcome> outcome;
  };
  auto answer = std::make_shared<Answer>();
  view.RunOnMainLoop([&view, launchToken, answer] {
    view.Present(launchToken, [answer](PresentOutcome outcome) {
      std::lock_guard lock(answer->mutex);
      if (!answer->outcome) answer->outcome = outcome;
      answer->given.notify_all();
    });
  });
  std::unique_lock lock(answer->mutex);
  answer->given.wait_for(lock, within, [&] { return answer->outcome.has_value(); });
  return answer->outcome;
}

}  // namespace pellora::core
