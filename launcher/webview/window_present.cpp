// Bringing the window forward for a second start, and finding out whether
// the desktop let it come: desktops with focus-stealing prevention refuse a
// present without the launch token of a start the customer made, and only
// the window's activation tells the two apart.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/webview/linux_webview.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

// The window is looked at this often, this many times, before the desktop
// is taken to have kept it where it was.
constexpr guint kCheckEveryMs = 50;
constexpr int kChecks = 20;

// The X server time an X11 startup id carries after "_TIME", the moment of
// the customer's click; 0 (the toolkit's "now") when it has none.
std::uint32_t StartupTime(std::string_view id) {
  const size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  std::string_view digits = id.substr(at + 5);
  std::uint32_t time = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return err == std::errc() && end == digits.data() + digits.size() ? time : 0;
}

}  // namespace

void LinuxWebView::Present(const std::string& launchToken, std::function<void(PresentOutcome)> done) {
  // A window closed during a join stays closed: it is only waiting to go.
  if (!Window || windowGone_ || closePending_ || !inMainLoop_) {
    logger::Info("No window to bring to the front: it has been closed");
    done(PresentOutcome::WindowClosed);
    return;
  }
  auto* window = reinterpret_cast<GtkWindow*>(Window);
  // The token goes to the window before the present, which hands it to the
  // desktop as the proof that the customer asked for the window.
  if (!launchToken.empty()) tk_gtk_window_set_startup_id(window, launchToken.c_str());
  tk_gtk_window_present_with_time(window, StartupTime(launchToken));
  // A request made while an earlier one is watched shares its answer, the
  // watch starting afresh.
  presentDone_.push_back(std::move(done));
  presentChecks_ = 0;
  if (!presentWatch_) presentWatch_ = tk_g_timeout_add(kCheckEveryMs, &LinuxWebView::onPresentWatch, this);
}

void LinuxWebView::finishPresent(PresentOutcome outcome) {
  if (presentWatch_) tk_g_source_remove(presentWatch_);
  presentWatch_ = 0;
  std::vector<std::function<void(PresentOutcome)>> waiting;
  waiting.swap(presentDone_);
  for (auto& done : waiting) done(outcome);
}

gboolean LinuxWebView::onPresentWatch(gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  return host->trap_.Guard<gboolean>(0, [&]() -> gboolean {
    auto* window = reinterpret_cast<GtkWindow*>(host->Window);
    if (tk_gtk_window_is_active(window)) {
      host->presentWatch_ = 0;  // ends with this call
      logger::Info("Window brought to the front");
      host->finishPresent(PresentOutcome::BroughtToFront);
      return 0;
    }
    if (++host->presentChecks_ < kChecks) return 1;
    host->presentWatch_ = 0;
    // The window manager shows an urgent window in its task bar or
    // switcher; the hint goes when the customer comes to the window.
    tk_gtk_window_set_urgency_hint(window, 1);
    logger::Info("The desktop did not bring the window to the front: it was asked for attention");
    host->finishPresent(PresentOutcome::AskedForAttention);
    return 0;
  });
}

gboolean LinuxWebView::onFocusIn(GtkWidget*, void*, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  host->trap_.Guard([&] { tk_gtk_window_set_urgency_hint(reinterpret_cast<GtkWindow*>(host->Window), 0); });
  return 0;  // the focus goes on to the window's children as usual
}

}  // namespace pellora
