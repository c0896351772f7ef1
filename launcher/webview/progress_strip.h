#pragma once
// The launcher's own strip below the page: a text, a progress bar and, for
// a failure or a success, a close button. The page and the strip share the
// window's height (a vertical box), so the strip never covers the page, and
// it shows whatever page is loaded and needs nothing of it.
#include <functional>

#include "launcher/webview/toolkit_symbols.h"
#include "launcher/webview/webview_interface.h"

namespace pellora::webview {

class ProgressStrip {
 public:
  // `guard` runs the strip's own toolkit callbacks (the close button, the
  // timers) under the host's fault trap.
  using Guard = std::function<void(const std::function<void()>&)>;
  explicit ProgressStrip(Guard guard) : guard_(std::move(guard)) {}
  ProgressStrip(const ProgressStrip&) = delete;
  ProgressStrip& operator=(const ProgressStrip&) = delete;
  ~ProgressStrip();

  // Puts `page` into a box that also holds the hidden strip below it;
  // returns the box, which takes the page's place in the window.
  toolkit::GtkWidget* Wrap(toolkit::GtkWidget* page);
  void Show(const StatusStrip& strip);
  void Hide();
  bool shown() const { return shown_; }

 private:
  static toolkit::gboolean onPulse(toolkit::gpointer data);
  static toolkit::gboolean onHideTimer(toolkit::gpointer data);
  static void onClose(toolkit::GtkWidget* button, toolkit::gpointer data);
  void StopPulse();
  void StopHideTimer();

  Guard guard_;
  toolkit::GtkWidget* box_ = nullptr;
  toolkit::GtkWidget* row_ = nullptr;
  toolkit::GtkWidget* label_ = nullptr;
  toolkit::GtkWidget* bar_ = nullptr;
  toolkit::GtkWidget* close_ = nullptr;
  toolkit::guint pulseTimer_ = 0;
  toolkit::guint hideTimer_ = 0;
  bool shown_ = false;
};

}  // namespace pellora::webview
