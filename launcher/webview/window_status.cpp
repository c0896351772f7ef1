// What the window does for work that runs beside the main loop: tasks handed
// back to the loop, the progress strip, and a close that waits for the work.
#include <functional>
#include <memory>
#include <utility>

#include "launcher/webview/linux_webview.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

struct MainLoopTask {
  LinuxWebView* host;
  std::function<void()> run;
};

}  // namespace

void LinuxWebView::RunOnMainLoop(std::function<void()> task) {
  // g_idle_add may be called from any thread; the loop runs its sources of
  // one priority in the order they were added.
  auto* t = new MainLoopTask{this, std::move(task)};
  tk_g_idle_add(&LinuxWebView::onMainLoopTask, t);
}

gboolean LinuxWebView::onMainLoopTask(gpointer data) {
  std::unique_ptr<MainLoopTask> task(static_cast<MainLoopTask*>(data));
  task->host->trap_.Guard([&] { task->run(); });
  return 0;  // once
}

void LinuxWebView::ShowStatus(const StatusStrip& strip) { strip_.Show(strip); }

void LinuxWebView::HideStatus() { strip_.Hide(); }

void LinuxWebView::HoldClose(bool hold, std::function<void(const char*)> onClose) {
  holdClose_ = hold;
  onHeldClose_ = hold ? std::move(onClose) : std::function<void(const char*)>();
  if (hold || !closePending_) return;
  closePending_ = false;
  // The close the customer asked for: the window goes the usual way, and its
  // "destroy" ends the main loop.
  if (Window) tk_gtk_widget_destroy(Window);
}

bool LinuxWebView::closeAsked(const char* why) {
  if (!holdClose_) return false;  // closed as usual
  if (!closePending_) {
    logger::Info("Window closed during a join: the join is cancelled, then the launcher ends");
    closePending_ = true;
    if (onHeldClose_) std::exchange(onHeldClose_, {})(why);
  }
  tk_gtk_widget_hide(Window);
  return true;
}

void LinuxWebView::Close(const char* why) {
  if (!Window || windowGone_) return;
  if (!closeAsked(why)) tk_gtk_widget_destroy(Window);
}

gboolean LinuxWebView::onDeleteEvent(GtkWidget*, void*, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  return host->trap_.Guard<gboolean>(0, [&]() -> gboolean { return host->closeAsked("the window was closed") ? 1 : 0; });
}

}  // namespace pellora
