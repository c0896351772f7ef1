/*
 * Builds the strip's widgets once, then changes their text, bar and visibility as the status
 * changes. Wrap must come first, as Show and Hide do nothing until it has created the box. A GLib
 * timer moves the bar while no fraction is known; pulseTimer_ holds its id, with 0 meaning that
 * none runs. The timer and the close button call back with a raw pointer to the strip, through
 * guard_.
 */
#include "launcher/webview/progress_strip.h"

namespace pellora::webview {

using namespace toolkit;

namespace {

constexpr int kVertical = 1;     // GTK_ORIENTATION_VERTICAL
constexpr int kHorizontal = 0;   // GTK_ORIENTATION_HORIZONTAL
constexpr int kAlignEnd = 2;     // GTK_ALIGN_END
constexpr guint kApplicationPriority = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
constexpr guint kPulseMs = 120;

// Dark enough to read over any page, with a bar in the page's own theme.
constexpr const char* kStripCss =
    "box.pellora-strip { background-color: rgba(28, 39, 51, 0.94); padding: 10px 12px; }"
    "label.pellora-strip-text { color: #ffffff; font-size: 13px; }"
    "button.pellora-strip-close { padding: 2px 10px; }";

// A provider added to a style context applies to that widget alone and not to its children, so
// each styled widget needs its own call.
void Style(GtkWidget* widget, GtkCssProvider* css, const char* cssClass) {
  GtkStyleContext* context = tk_gtk_widget_get_style_context(widget);
  tk_gtk_style_context_add_provider(context, reinterpret_cast<GtkStyleProvider*>(css), kApplicationPriority);
  tk_gtk_style_context_add_class(context, cssClass);
}

}  // namespace

// The timer holds a raw pointer to this object and would otherwise fire after it is gone.
ProgressStrip::~ProgressStrip() { StopPulse(); }

GtkWidget* ProgressStrip::Wrap(GtkWidget* page) {
  GtkWidget* overlay = tk_gtk_overlay_new();
  tk_gtk_container_add(reinterpret_cast<GtkContainer*>(overlay), page);

  GtkCssProvider* css = tk_gtk_css_provider_new();  // kept by the widgets that use it
  (void)tk_gtk_css_provider_load_from_data(css, kStripCss, -1, nullptr);

  box_ = tk_gtk_box_new(kVertical, 6);
  tk_gtk_widget_set_valign(box_, kAlignEnd);
  tk_gtk_widget_set_hexpand(box_, 1);
  Style(box_, css, "pellora-strip");

  GtkWidget* row = tk_gtk_box_new(kHorizontal, 8);
  label_ = tk_gtk_label_new("");
  tk_gtk_label_set_line_wrap(reinterpret_cast<GtkLabel*>(label_), 1);
  tk_gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(label_), 0);
  Style(label_, css, "pellora-strip-text");
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(row), label_, 1, 1, 0);
  close_ = tk_gtk_button_new_with_label("Close");
  Style(close_, css, "pellora-strip-close");
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(row), close_, 0, 0, 0);
  tk_g_signal_connect_data(close_, "clicked", reinterpret_cast<GCallback>(&ProgressStrip::onClose), this, nullptr, 0);
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(box_), row, 0, 0, 0);

  bar_ = tk_gtk_progress_bar_new();
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(box_), bar_, 0, 0, 0);

  tk_gtk_overlay_add_overlay(reinterpret_cast<GtkOverlay*>(overlay), box_);
  overlay_ = overlay;
  // Showing the window shows everything else; the strip stays hidden until
  // there is something to say.
  tk_gtk_widget_show_all(box_);
  tk_gtk_widget_hide(box_);
  // Has to come after the show_all above, which skips a widget with this flag and would leave the
  // row, label and bar inside hidden for good.
  tk_gtk_widget_set_no_show_all(box_, 1);
  return overlay;
}

void ProgressStrip::Show(const StatusStrip& strip) {
  if (!box_) return;
  tk_gtk_label_set_text(reinterpret_cast<GtkLabel*>(label_), strip.text.c_str());
  if (strip.closable) tk_gtk_widget_show(close_);
  else tk_gtk_widget_hide(close_);
  // Progress lies over the page without taking its clicks (the page's own
  // buttons may be under it); a failure takes them for its close button.
  tk_gtk_overlay_set_overlay_pass_through(reinterpret_cast<GtkOverlay*>(overlay_), box_, strip.closable ? 0 : 1);
  auto* bar = reinterpret_cast<GtkProgressBar*>(bar_);
  switch (strip.bar) {
    case StatusStrip::Bar::None:
      StopPulse();
      tk_gtk_widget_hide(bar_);
      break;
    case StatusStrip::Bar::Fraction:
      StopPulse();
      // GTK expects a fraction from 0 to 1, so -0.2 is drawn as 0 and 1.5 as 1.
      tk_gtk_progress_bar_set_fraction(bar, strip.fraction < 0 ? 0 : strip.fraction > 1 ? 1 : strip.fraction);
      tk_gtk_widget_show(bar_);
      break;
    case StatusStrip::Bar::Pulse:
      // A timer already running is kept, so frequent updates neither add a second one nor restart
      // the interval.
      if (!pulseTimer_) {
        tk_gtk_progress_bar_pulse(bar);
        pulseTimer_ = tk_g_timeout_add(kPulseMs, &ProgressStrip::onPulse, this);
      }
      tk_gtk_widget_show(bar_);
      break;
  }
  tk_gtk_widget_show(box_);
  shown_ = true;
}

void ProgressStrip::Hide() {
  if (!box_) return;
  StopPulse();
  tk_gtk_widget_hide(box_);
  shown_ = false;
}

// Clearing the id makes a repeated call harmless, as GLib complains about removing a source that
// no longer exists.
void ProgressStrip::StopPulse() {
  if (pulseTimer_) tk_g_source_remove(pulseTimer_);
  pulseTimer_ = 0;
}

gboolean ProgressStrip::onPulse(gpointer data) {
  auto* strip = static_cast<ProgressStrip*>(data);
  // Stays false unless the guarded code runs to its end, so a pulse that does not complete also
  // stops the timer.
  bool again = false;
  strip->guard_([&] {
    if (!strip->pulseTimer_) return;
    tk_gtk_progress_bar_pulse(reinterpret_cast<GtkProgressBar*>(strip->bar_));
    again = true;
  });
  // Returning 0 makes GLib drop the source itself; the id is cleared so that StopPulse does not
  // remove it a second time and a later Show can start a new timer.
  if (!again) strip->pulseTimer_ = 0;
  return again ? 1 : 0;
}

void ProgressStrip::onClose(GtkWidget*, gpointer data) {
  auto* strip = static_cast<ProgressStrip*>(data);
  strip->guard_([&] { strip->Hide(); });
}

}  // namespace pellora::webview
