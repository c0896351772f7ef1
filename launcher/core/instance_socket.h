#pragma once
// The running launcher's door for later starts of the same user: a socket in
// a private directory under $XDG_RUNTIME_DIR. A second start asks through it
// that the window be brought to the front, then ends.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"

namespace pellora::core {

// $XDG_RUNTIME_DIR/pellora/launcher.sock
inline constexpr const char* kInstanceDirName = "pellora";
inline constexpr const char* kInstanceSocketName = "launcher.sock";

// Listens until it goes. `present` runs on the listening thread for each
// request; it must hand the work to the toolkit's thread itself. While
// `closing` says so, the window is gone and a request is answered as such.
class InstanceListener {
 public:
  static Result<std::unique_ptr<InstanceListener>> Start(std::function<void()> present,
                                                         std::function<bool()> closing = {});
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(UniqueFd dir, UniqueFd socket, UniqueFd stop, std::function<void()> present,
                   std::function<bool()> closing);
  void Serve();
  void Answer(int connection);

  UniqueFd dir_, socket_, stop_;
  std::function<void()> present_;
  std::function<bool()> closing_;
  std::thread thread_;
};

// Asks the running launcher to bring its window to the front. A launcher
// that is still starting has no socket yet, so this waits for one a little.
// An error also when its window has been closed and it is ending.
Status AskRunningInstanceToPresent();

}  // namespace pellora::core
