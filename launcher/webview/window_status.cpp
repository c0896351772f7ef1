// What the window does for work that runs beside the main loop: tasks handed
// back to the loop, the progress strip, and a close that waits for the work.
#include <functional>
#include <memory>

#include "launcher/webview/linux_webview.h"
#include "logger/logger.h"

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

void LinuxWebView::HoldClose(bool hold) {
  holdClose_ = hold;
  if (hold || !closePending_) return;
  closePending_ = false;
  // The close the customer asked for: the window goes the usual way, and its
  // "destroy" ends the main loop.
  if (Window) tk_gtk_widget_destroy(Window);
}

gboolean LinuxWebView::onDeleteEvent(GtkWidget*, void*, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  return host->trap_.Guard<gboolean>(0, [&]() -> gboolean {
    if (!host->holdClose_) return 0;  // closed as usual
    if (!host->closePending_) {
      logger::Info("Window closed during a join: the launcher ends when the join has finished");
      host->closePending_ = true;
    }
    tk_gtk_widget_hide(host->Window);
    return 1;
  });
}

}  // namespace pellora
